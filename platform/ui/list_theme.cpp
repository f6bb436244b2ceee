#include "platform/ui/list_theme.h"

#include <QApplication>
#include <QEvent>
#include <QTreeView>
#include <cmath>
#include <optional>

#include "platform/ui/contrast.h"
#include "platform/ui/qt_controls.h"

namespace os {

namespace {

// How far the unfocused selection moves from the focused one toward the list
// background: far enough to tell the two apart at a glance on a light theme
// (about 3:1 between them), not so far that it vanishes into the background.
constexpr double kUnfocusedTint = 0.7;
// Light text on a dark highlight is drawn thinner than its colour: its
// smoothed glyphs never reach it (white comes out near #eee). The pair is
// made to read at this much so that the glyphs as drawn reach
// kReadableContrast.
constexpr double kSelectedTextContrast = 5.5;

COLORREF Mix(COLORREF from, COLORREF to, double amount) {
  const auto channel = [amount](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * amount));
  };
  return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
             channel(GetBValue(from), GetBValue(to)));
}

// Lives as a child of the list and watches it: the theme reaches a widget as
// a palette, style or theme change, or as an application palette change when
// the list's own roles mask the difference.
class ThemeFollower : public QObject {
 public:
  explicit ThemeFollower(QTreeView* list) : QObject(list), list_(list) {
    list->installEventFilter(this);
  }

  void SetDesign(COLORREF design) {
    design_ = design;
    Apply();
  }
  std::optional<COLORREF> Design() const { return design_; }

  void Apply() {
    if (applying_) return;
    applying_ = true;
    // The theme's palette for the list: the application's (per widget class)
    // under whatever the list's parents set, without the list's own roles.
    QPalette theme = QApplication::palette(list_);
    if (QWidget* parent = list_->parentWidget()) theme = parent->palette().resolve(theme);
    QPalette own = list_->palette();
    const bool focused = list_->hasFocus();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      const COLORREF base = FromQColor(theme.color(group, QPalette::Base));
      own.setColor(group, QPalette::Base, ToQColor(base));
      const COLORREF themeText = FromQColor(theme.color(group, QPalette::Text));
      const COLORREF text =
          group == QPalette::Disabled ? themeText : ReadableOn(design_.value_or(themeText), base);
      own.setColor(group, QPalette::Text, ToQColor(text));
      if (group == QPalette::Disabled) continue;
      // The theme's own highlight, as the active window shows it.
      const COLORREF selectedText =
          FromQColor(theme.color(QPalette::Active, QPalette::HighlightedText));
      const COLORREF highlight =
          ReadableOn(FromQColor(theme.color(QPalette::Active, QPalette::Highlight)), selectedText,
                     kSelectedTextContrast);
      // An inactive window's lists have no focus either.
      if (focused && group == QPalette::Active) {
        own.setColor(group, QPalette::Highlight, ToQColor(highlight));
        own.setColor(group, QPalette::HighlightedText, ToQColor(selectedText));
      } else {
        const COLORREF tint = Mix(highlight, base, kUnfocusedTint);
        own.setColor(group, QPalette::Highlight, ToQColor(tint));
        own.setColor(group, QPalette::HighlightedText,
                     ToQColor(ReadableOn(text, tint, kSelectedTextContrast)));
      }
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
        case QEvent::FocusIn:
        case QEvent::FocusOut:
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
  std::optional<COLORREF> design_;
  bool applying_ = false;
};

// By dynamic_cast: findChild's qobject_cast needs a moc'ed class.
ThemeFollower* FollowerOf(QTreeView* list) {
  for (QObject* child : list->children()) {
    if (auto* follower = dynamic_cast<ThemeFollower*>(child)) return follower;
  }
  return nullptr;
}

ThemeFollower* Follower(QTreeView* list) {
  if (ThemeFollower* follower = FollowerOf(list)) return follower;
  auto* follower = new ThemeFollower(list);
  follower->Apply();
  return follower;
}

}  // namespace

void FollowTheme(QTreeView* list) {
  if (list != nullptr) Follower(list);
}

void FollowThemeWithTextColor(QTreeView* list, COLORREF design) {
  if (list != nullptr) Follower(list)->SetDesign(design);
}

COLORREF DesignTextColor(QTreeView* list) {
  if (ThemeFollower* follower = list ? FollowerOf(list) : nullptr) {
    if (const std::optional<COLORREF> design = follower->Design()) return *design;
  }
  return list ? FromQColor(list->palette().color(QPalette::Active, QPalette::Text)) : 0;
}

}  // namespace os
