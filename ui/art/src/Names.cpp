#include <array>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {

namespace {

// Serbian Cyrillic goes by the Serbian Latin alphabet (љ → lj, њ → nj, џ → dž, ј → j): ICU's plain
// Any-Latin follows ISO 9 there (l̂, n̂, d̂, ǰ), which would part "Љиг" from "Ljig". Every other script
// goes through Any-Latin.
constexpr const char* toLatinRules = "Serbian-Latin/BGN; Any-Latin";

// ICU transliterators are not meant for concurrent use; normalising is rare and quick, so one
// instance behind a mutex serves every thread.
class ToLatin final {
public:
    ToLatin() {
        UErrorCode status = U_ZERO_ERROR;
        transliterator_.reset(icu::Transliterator::createInstance(toLatinRules, UTRANS_FORWARD, status));
        if (U_FAILURE(status)) transliterator_.reset();
    }

    // Leaves the text unchanged when the transform is not available.
    void apply(icu::UnicodeString& text) {
        if (!transliterator_) return;
        const std::lock_guard lock{mutex_};
        transliterator_->transliterate(text);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<icu::Transliterator> transliterator_;
};

ToLatin& toLatin() {
    static ToLatin instance;
    return instance;
}

// Compatibility decomposition also splits the one-character digraphs (ǅ, ǈ, ǋ) into their letters.
icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString decomposed = decomposer->normalize(text, status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) result.append(c);
    }
    return result;
}

// The length in bytes of the separator that `rest` starts with, 0 when it starts with none.
std::size_t separatorLength(std::string_view rest) {
    static constexpr std::string_view enDash = "\u2013";
    static constexpr std::string_view separators = "-,()/";
    if (rest.starts_with(enDash)) return enDash.size();
    return separators.find(rest.front()) != std::string_view::npos ? 1 : 0;
}

}  // namespace

std::string normalisedName(std::string_view name) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    toLatin().apply(text);
    // Before folding, which would leave đ alone or, elsewhere, make it a bare d.
    text.findAndReplace(u"đ", u"dj");
    text.findAndReplace(u"Đ", u"DJ");
    text = withoutMarks(text);
    text.foldCase();
    text.toUpper(icu::Locale::getRoot());

    icu::UnicodeString letters;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isalpha(c)) letters.append(c);
    }
    std::string result;
    letters.toUTF8String(result);
    return result;
}

std::vector<std::string> queryKeys(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    std::vector<std::string> candidates{*text};
    const std::string_view whole = *text;
    std::size_t start = 0;
    for (std::size_t i = 0; i < whole.size();) {
        if (const std::size_t length = separatorLength(whole.substr(i)); length > 0) {
            candidates.emplace_back(whole.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    candidates.emplace_back(whole.substr(start));

    std::vector<std::string> keys;
    for (const std::string& candidate : candidates) {
        if (std::string key = normalisedName(candidate); !key.empty()) keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace lumid::ui::CardArt
