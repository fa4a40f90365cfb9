#include "platform/ui/nativewindow.h"

namespace ui {
std::unique_ptr<Backend> MakeGtkBackend() { return nullptr; }
}  // namespace ui
