#pragma once

#include <string>

namespace lumid::ui::test {

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& testInfo) const {
        return testInfo.param.name;
    }
};

}  // namespace lumid::ui::test
