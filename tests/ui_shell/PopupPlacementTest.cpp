// Where the panel opens from the tray: next to the icon on each screen edge, inside the screen's
// free area, near the pointer when the tray does not tell where the icon is.
#include <gtest/gtest.h>

#include <ostream>

#include "lumid/ui/shell/PopupPlacement.hpp"

namespace lumid::ui::shell {
namespace {

const QSize panel{360, 480};
// A 1920 x 1080 screen with a 32-pixel panel along one edge, and its free area.
const QRect belowTopPanel{0, 32, 1920, 1048};
const QRect aboveBottomPanel{0, 0, 1920, 1040};
const QRect besideLeftPanel{48, 0, 1872, 1080};
const QRect besideRightPanel{0, 0, 1872, 1080};
const QPoint noPointer{0, 0};

struct PlacementCase {
    const char* name;
    QRect trayIcon;
    QPoint pointer;
    QSize panel;
    QRect available;
    QPoint expected;
};

void PrintTo(const PlacementCase& placement, std::ostream* out) {
    *out << placement.name;
}

class PopupPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PopupPlacementTest, PanelOpensNextToTheAnchorInsideTheScreen) {
    const auto& c = GetParam();
    const QPoint topLeft = popupTopLeft(c.trayIcon, c.pointer, c.panel, c.available);
    EXPECT_EQ(topLeft, c.expected);
    // Whatever the case, the panel fits the free area with the margin when it can.
    const QRect placed(topLeft, c.panel);
    if (c.panel.width() + 2 * popupMargin <= c.available.width() &&
        c.panel.height() + 2 * popupMargin <= c.available.height()) {
        EXPECT_TRUE(
            c.available.adjusted(popupMargin, popupMargin, -popupMargin, -popupMargin).contains(placed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, PopupPlacementTest,
    ::testing::Values(
        // Centred under the icon, just below the top panel.
        PlacementCase{"TopPanel", {900, 5, 22, 22}, noPointer, panel, belowTopPanel, {730, 38}},
        // Centred over the icon, kept above the bottom panel.
        PlacementCase{"BottomPanel", {1700, 1049, 22, 22}, noPointer, panel, aboveBottomPanel, {1530, 554}},
        PlacementCase{"LeftPanel", {13, 600, 22, 22}, noPointer, panel, besideLeftPanel, {54, 370}},
        PlacementCase{"RightPanel", {1885, 300, 22, 22}, noPointer, panel, besideRightPanel, {1506, 70}},
        // An icon in the top right corner: below it, pushed in from the right edge.
        PlacementCase{"TopRightCorner", {1895, 2, 22, 22}, noPointer, panel, belowTopPanel, {1554, 38}},
        // A bottom-left icon: above it, pushed in from the left edge.
        PlacementCase{"BottomLeftCorner", {4, 1050, 22, 22}, noPointer, panel, aboveBottomPanel, {6, 554}},
        // The tray tells nothing (StatusNotifierItem): the pointer stands in for the icon.
        PlacementCase{"PointerAtBottom", {}, {1000, 1060}, panel, aboveBottomPanel, {820, 554}},
        PlacementCase{"PointerAtTop", {}, {300, 10}, panel, belowTopPanel, {120, 38}},
        PlacementCase{"PointerAtRight", {}, {1900, 500}, panel, besideRightPanel, {1506, 260}},
        // A second screen right of the first and lower by 200 pixels.
        PlacementCase{
            "SecondScreen", {3800, 205, 22, 22}, noPointer, panel, {1920, 232, 1920, 1048}, {3474, 238}},
        // A screen left of the primary one, in negative coordinates, with a bottom panel.
        PlacementCase{
            "ScreenAtNegativeX", {-900, 870, 22, 22}, noPointer, panel, {-1600, 0, 1600, 860}, {-1069, 374}},
        // A panel larger than the screen shows its top-left part.
        PlacementCase{
            "PanelLargerThanScreen", {400, 2, 22, 22}, noPointer, {900, 700}, {0, 0, 800, 600}, {6, 6}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace lumid::ui::shell
