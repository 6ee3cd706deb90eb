#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lumid::pades {

// The objects an incremental update adds, by number. Numbers are handed out before the objects are
// written, so objects can refer to each other ("n 0 R"); each is written with generation 0.
class NewObjects {
public:
    // `firstNumber`: the document's /Size, the first number no object uses.
    explicit NewObjects(int firstNumber) : first_(firstNumber), next_(firstNumber) {}

    int reserve() { return next_++; }
    // The object's body, what stands between "n 0 obj" and "endobj". Throws std::logic_error when the
    // number was not reserved or is defined twice.
    void define(int number, std::string body);
    // reserve() and define() in one step.
    int add(std::string body);

    // A stream object's body: the dictionary's entries (without << >> and /Length) and the data, which
    // is written as it is.
    static std::string stream(std::string_view dictionaryEntries, std::string_view data);

    // Every reserved number is defined.
    bool complete() const;
    // The number after the last one handed out: the update's /Size.
    int nextNumber() const noexcept { return next_; }
    const std::map<int, std::string>& bodies() const noexcept { return bodies_; }

private:
    int first_;
    int next_;
    std::map<int, std::string> bodies_;
};

}  // namespace lumid::pades
