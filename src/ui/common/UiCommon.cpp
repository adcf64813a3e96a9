// The widget library starts empty; shared widgets arrive under ui/common.
namespace vanti::ui {
}
