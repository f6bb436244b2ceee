#include "platform/ui/list_theme.h"

#include <QApplication>
#include <QEvent>
#include <QTreeView>

#include "platform/ui/contrast.h"
#include "platform/ui/qt_controls.h"

namespace os {

namespace {

COLORREF FromQColor(const QColor& c) {
  return RGB(c.red(), c.green(), c.blue());
}

// Lives as a child of the list and watches it: the theme reaches a widget as
// a palette, style or theme change, or as an application palette change when
// the list's own roles mask the difference.
class ThemeFollower : public QObject {
 public:
  ThemeFollower(QTreeView* list, COLORREF design) : QObject(list), list_(list), design_(design) {
    list->installEventFilter(this);
  }

  void SetDesign(COLORREF design) {
    design_ = design;
    Apply();
  }
  COLORREF Design() const { return design_; }

  void Apply() {
    if (applying_) return;
    applying_ = true;
    // The theme's palette for the list: the application's (per widget class)
    // under whatever the list's parents set, without the list's own roles.
    QPalette theme = QApplication::palette(list_);
    if (QWidget* parent = list_->parentWidget()) theme = parent->palette().resolve(theme);
    QPalette own = list_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      const QColor base = theme.color(group, QPalette::Base);
      own.setColor(group, QPalette::Base, base);
      const QColor text = group == QPalette::Disabled
                              ? theme.color(group, QPalette::Text)
                              : ToQColor(ReadableOn(design_, FromQColor(base)));
      own.setColor(group, QPalette::Text, text);
    }
    list_->setPalette(own);
    applying_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == list_) {
      switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::StyleChange:
        case QEvent::ThemeChange:
          Apply();
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  QTreeView* list_;
  COLORREF design_;
  bool applying_ = false;
};

// By dynamic_cast: findChild's qobject_cast needs a moc'ed class.
ThemeFollower* FollowerOf(QTreeView* list) {
  for (QObject* child : list->children()) {
    if (auto* follower = dynamic_cast<ThemeFollower*>(child)) return follower;
  }
  return nullptr;
}

}  // namespace

void FollowThemeWithTextColor(QTreeView* list, COLORREF design) {
  if (list == nullptr) return;
  if (ThemeFollower* follower = FollowerOf(list)) {
    follower->SetDesign(design);
    return;
  }
  (new ThemeFollower(list, design))->Apply();
}

COLORREF DesignTextColor(QTreeView* list) {
  if (ThemeFollower* follower = list ? FollowerOf(list) : nullptr) return follower->Design();
  return list ? FromQColor(list->palette().color(QPalette::Active, QPalette::Text)) : 0;
}

}  // namespace os
