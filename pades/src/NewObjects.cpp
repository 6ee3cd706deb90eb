/*
 * Collects the bodies of new PDF objects by number. A number can be reserved before its body
 * exists, so that other objects can already refer to it; define() then fills it exactly once.
 */
#include "lumid/pades/NewObjects.hpp"

#include <stdexcept>

namespace lumid::pades {

void NewObjects::define(int number, std::string body) {
    if (number < first_ || number >= next_) throw std::logic_error("object number was not reserved");
    if (!bodies_.emplace(number, std::move(body)).second) throw std::logic_error("object defined twice");
}

int NewObjects::add(std::string body) {
    const int number = reserve();
    define(number, std::move(body));
    return number;
}

std::string NewObjects::stream(std::string_view dictionaryEntries, std::string_view data) {
    std::string body = "<<";
    body += dictionaryEntries;
    body += " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    return body;
}

bool NewObjects::complete() const {
    // define() accepts only reserved numbers, each once, so equal counts mean that no body is
    // missing.
    return bodies_.size() == static_cast<std::size_t>(next_ - first_);
}

}  // namespace lumid::pades
