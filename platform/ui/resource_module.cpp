/*
 * Answers resource lookups by number, and for bitmaps also by name, from the ResourceModule last
 * passed to AfxSetResourceModule. Only the pointer is held, in an atomic, so the module's tables
 * must stay alive while it is installed. With no module installed, every lookup gives nullptr, or
 * an empty string for text.
 */
#include <atomic>
#include <cstring>

#include "platform/ui/dialog_template.h"

namespace os {

namespace {
std::atomic<const ResourceModule*> currentModule{nullptr};

template <typename T>
const T* FindById(std::span<const T> items, UINT id) {
  // A linear scan in table order; when two entries share an id, the first one wins.
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}
}  // namespace

void AfxSetResourceModule(const ResourceModule* module) {
  currentModule.store(module);
}

const ResourceModule* AfxGetResourceModule() {
  return currentModule.load();
}

const DialogTemplate* FindDialogTemplate(UINT id) {
  const auto* m = AfxGetResourceModule();
  return m ? FindById(m->dialogs, id) : nullptr;
}

const MenuTemplate* FindMenuTemplate(UINT id) {
  const auto* m = AfxGetResourceModule();
  return m ? FindById(m->menus, id) : nullptr;
}

const ImageResource* FindBitmapResource(UINT id) {
  const auto* m = AfxGetResourceModule();
  return m ? FindById(m->bitmaps, id) : nullptr;
}

const ImageResource* FindBitmapResource(const char* name) {
  const auto* m = AfxGetResourceModule();
  if (!m || !name) return nullptr;
  for (const auto& b : m->bitmaps) {
    // Entries without a name never match, so bitmaps whose names are all null can be found only by
    // number.
    if (b.name && std::strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

const ImageResource* FindIconResource(UINT id) {
  const auto* m = AfxGetResourceModule();
  return m ? FindById(m->icons, id) : nullptr;
}

std::string LoadStringResource(UINT id) {
  const auto* m = AfxGetResourceModule();
  const StringResource* s = m ? FindById(m->strings, id) : nullptr;
  // A missing module, an unknown id and a null text all give an empty string.
  return s && s->text ? s->text : "";
}

}  // namespace os
