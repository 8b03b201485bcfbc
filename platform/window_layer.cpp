#include "platform/window_layer.h"

#include <cstdlib>
#include <string>

#include "platform/modules.h"
#include "platform/progdir.h"

namespace platform {
namespace {

struct Layer {
  const QuodexUi* ui = nullptr;
  bool tried = false;
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

const QuodexUi* WindowLayer() {
  Layer& layer = TheLayer();
  if (layer.ui || layer.tried) return layer.ui;
  layer.tried = true;
  if (!DisplayAvailable()) return nullptr;
  Module module(ProgramDirectory() + "/libquodexui.so");
  auto entry = module.entry<QuodexUiEntry>("quodex_ui");
  layer.ui = entry ? entry() : nullptr;
  // A layer in use stays loaded until the program ends: Qt's own end work
  // runs after ours.
  if (layer.ui) module.release();
  return layer.ui;
}

const QuodexUi* LoadedWindowLayer() { return TheLayer().ui; }

void SetWindowLayer(const QuodexUi* ui) {
  TheLayer().ui = ui;
  TheLayer().tried = true;
}

}  // namespace platform
