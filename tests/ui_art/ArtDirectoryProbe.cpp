// Prints the art directory the program finds where it is run from: the lookup of an installed or a
// built program, copied to where the test wants it.
#include <cstdio>

#include "lumid/ui/CardArt.hpp"

int main() {
    std::puts(lumid::ui::CardArt::artDirectory().c_str());
    return 0;
}
