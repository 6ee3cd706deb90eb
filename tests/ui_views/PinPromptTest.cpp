// The PIN window's bridge: a thread that asks waits for the user's answer on the main thread, and
// never waits for ever.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include <QSignalSpy>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/views/PinPrompt.hpp"

namespace lumid::ui::views {
namespace {

using Answer = std::optional<std::string>;

// Asks on a thread of its own, as the self test does; the PIN as text, to compare.
std::future<Answer> askFromAnotherThread(const monitor::PINPrompt& ask) {
    // The async policy forces a real thread. A deferred call would run inside get() on the main
    // thread, where the prompt gives no PIN. The future's destructor waits for the thread, so each
    // test has to bring its question to an end.
    return std::async(std::launch::async, [ask]() -> Answer {
        const auto pin = ask();
        if (!pin) return std::nullopt;
        return std::string(pin->chars());
    });
}

bool answered(const std::future<Answer>& answer) {
    // A zero timeout looks at the state without blocking the main thread, which the prompt needs
    // for its window.
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct EntryCase {
    const char* name;
    QString typed;
    bool accepted;
};

class PinPromptEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PinPromptEntry, OnlyFourToEightDigitsReachTheAskingThread) {
    const auto& c = GetParam();
    PinPrompt prompt(nullptr);
    auto answer = askFromAnotherThread(prompt.asker());
    // The question comes from another thread, so the window is not necessarily open right after
    // asking and the test has to wait for it.
    ASSERT_TRUE(test::waitFor([&] { return prompt.isOpen(); })) << "the question opens the window";

    EXPECT_EQ(prompt.enter(c.typed), c.accepted);
    EXPECT_EQ(prompt.isOpen(), !c.accepted) << "a refused entry keeps the window open";
    // A refused entry leaves the asking thread waiting. Without the cancel, get() below would
    // never return.
    if (!c.accepted) prompt.cancel();
    EXPECT_FALSE(prompt.isOpen());
    // "1234" arrives unchanged, while "123" is refused and the cancel turns it into no PIN.
    EXPECT_EQ(answer.get(), c.accepted ? Answer(c.typed.toStdString()) : std::nullopt);
}

// Besides the length limits, the rows show that digits from another script are refused and that a
// trailing space is not trimmed away.
INSTANTIATE_TEST_SUITE_P(Entries, PinPromptEntry,
                         ::testing::Values(EntryCase{"FourDigits", "1234", true},
                                           EntryCase{"EightDigits", "12345678", true},
                                           EntryCase{"ThreeDigits", "123", false},
                                           EntryCase{"NineDigits", "123456789", false},
                                           EntryCase{"Letter", "12a4", false},
                                           EntryCase{"Empty", "", false},
                                           EntryCase{"ArabicIndicDigits", QStringLiteral(u"١٢٣٤"), false},
                                           EntryCase{"Space", "1234 ", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PinPrompt, CancelGivesNoPIN) {
    PinPrompt prompt(nullptr);
    QSignalSpy opened(&prompt, &PinPrompt::openChanged);
    auto answer = askFromAnotherThread(prompt.asker());
    ASSERT_TRUE(test::waitFor([&] { return prompt.isOpen(); }));
    prompt.cancel();
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_FALSE(prompt.isOpen());
    // One change for opening and one for closing.
    EXPECT_EQ(opened.count(), 2);
}

TEST(PinPrompt, AnAnswerWithoutAQuestionIsDropped) {
    PinPrompt prompt(nullptr);
    EXPECT_FALSE(prompt.enter("1234"));
    prompt.cancel();
    // The next question waits for its own answer.
    auto answer = askFromAnotherThread(prompt.asker());
    ASSERT_TRUE(test::waitFor([&] { return prompt.isOpen(); }));
    // Had the earlier entry or cancel been kept, this question would have been answered already.
    EXPECT_FALSE(answered(answer));
    EXPECT_TRUE(prompt.enter("5678"));
    EXPECT_EQ(answer.get(), Answer("5678"));
}

TEST(PinPrompt, AskingAgainAfterAnAnswerOpensTheWindowAgain) {
    PinPrompt prompt(nullptr);
    // One asker serves several questions in turn, each with its own answer.
    const auto ask = prompt.asker();
    for (const char* pin : {"1234", "87654321"}) {
        auto answer = askFromAnotherThread(ask);
        ASSERT_TRUE(test::waitFor([&] { return prompt.isOpen(); })) << pin;
        EXPECT_TRUE(prompt.enter(QString::fromLatin1(pin)));
        EXPECT_EQ(answer.get(), Answer(pin));
    }
}

TEST(PinPrompt, TheMainThreadGetsNoPINInsteadOfWaitingForItself) {
    PinPrompt prompt(nullptr);
    // Called directly on the main thread: waiting here would block the very thread that has to
    // take the user's answer, so the call returns at once and the window stays closed.
    EXPECT_FALSE(prompt.asker()().has_value());
    EXPECT_FALSE(prompt.isOpen());
}

TEST(PinPrompt, AWaitingQuestionEndsWhenThePromptGoes) {
    auto prompt = std::make_unique<PinPrompt>(nullptr);
    // Taken out beforehand because the asker is used again after the prompt is destroyed.
    const auto ask = prompt->asker();
    auto answer = askFromAnotherThread(ask);
    ASSERT_TRUE(test::waitFor([&] { return prompt->isOpen(); }));
    // Destroying the prompt has to release the thread that is still waiting in ask(); otherwise
    // get() would hang.
    prompt.reset();
    EXPECT_EQ(answer.get(), std::nullopt);
    // Later questions are answered at once.
    EXPECT_EQ(askFromAnotherThread(ask).get(), std::nullopt);
}

TEST(PinPrompt, AQuestionPostedJustBeforeThePromptGoesIsNotDeliveredToIt) {
    auto prompt = std::make_unique<PinPrompt>(nullptr);
    const auto ask = prompt->asker();
    // Deliberately not followed by a wait for the window, so the thread may be anywhere between
    // starting and waiting when the prompt goes.
    auto answer = askFromAnotherThread(ask);
    // The event loop has not run since the question was asked: the prompt goes with its opening
    // still queued, or before it was posted.
    prompt.reset();
    EXPECT_EQ(answer.get(), std::nullopt);
    // Delivers whatever is still queued; an opening addressed to the destroyed prompt would show
    // up here.
    QCoreApplication::processEvents();
}

TEST(PinPrompt, AWaitingQuestionEndsWhenTheAppQuits) {
    PinPrompt prompt(nullptr);
    auto answer = askFromAnotherThread(prompt.asker());
    ASSERT_TRUE(test::waitFor([&] { return prompt.isOpen(); }));
    // Emits the signal by name without quitting, so the application stays usable for other tests.
    // Unlike in the tests above, the prompt itself is still alive and must close its window.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_FALSE(prompt.isOpen());
}

}  // namespace
}  // namespace lumid::ui::views
