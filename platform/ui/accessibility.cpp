#include "platform/ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStringList>

#include "platform/ui/qt_controls.h"

namespace os {

namespace {

// What a static text shows, as a reader should hear it; a name given to the
// control stands in for it.
QString ShownText(const QWidget* widget) {
  if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
  if (const auto* label = dynamic_cast<const StaticWidget*>(widget)) {
    return ReaderText(DisplayText(label->Text().toStdString()), false);
  }
  return {};
}

// A static text or a painted panel: a label with its text, also readable
// through the text interface (a reader's review reads it line by line).
class TextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TextAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return ShownText(widget());
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // Read-only text: no selection, no caret.
  QString text(int startOffset, int endOffset) const override {
    return ShownText(widget()).mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(ShownText(widget()).size()); }
  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = offset;
    *endOffset = offset;
    return {};
  }
};

// Qt's own interface for an object, held and handed everything by the
// interfaces below, which change one thing each. Qt's item-view and
// application interfaces are private classes: they cannot be derived from.
// Qt's cache owns both: it deletes them in any order when the application
// ends, so the held one is used only while the cache still has it.
class Delegate : public QAccessibleInterface {
 public:
  explicit Delegate(QAccessibleInterface* inner)
      : inner_(inner), innerId_(QAccessible::uniqueId(inner)), object_(inner->object()) {}
  ~Delegate() override {
    if (InnerAlive()) QAccessible::deleteAccessibleInterface(innerId_);
  }

  bool isValid() const override { return InnerAlive() && inner_->isValid(); }
  QObject* object() const override { return object_; }
  QWindow* window() const override { return inner_->window(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    return inner_->relations(match);
  }
  QAccessibleInterface* focusChild() const override { return inner_->focusChild(); }
  QAccessibleInterface* childAt(int x, int y) const override { return inner_->childAt(x, y); }
  QAccessibleInterface* parent() const override { return inner_->parent(); }
  QAccessibleInterface* child(int index) const override { return inner_->child(index); }
  int childCount() const override { return inner_->childCount(); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return inner_->indexOfChild(child);
  }
  QString text(QAccessible::Text t) const override { return inner_->text(t); }
  void setText(QAccessible::Text t, const QString& text) override { inner_->setText(t, text); }
  QRect rect() const override { return inner_->rect(); }
  QAccessible::Role role() const override { return inner_->role(); }
  QAccessible::State state() const override { return inner_->state(); }
  QColor foregroundColor() const override { return inner_->foregroundColor(); }
  QColor backgroundColor() const override { return inner_->backgroundColor(); }
  void* interface_cast(QAccessible::InterfaceType t) override { return inner_->interface_cast(t); }

 protected:
  QAccessibleInterface* inner_;

 private:
  bool InnerAlive() const { return QAccessible::accessibleInterface(innerId_) == inner_; }

  QAccessible::Id innerId_;
  QPointer<QObject> object_;
};

// The application, whose children include the context menu open over one of
// its windows. Qt leaves popups out of the application's children (and a
// menu out of every widget's), so a reader walking the tree would never meet
// the menu, although the menu names the application as its parent. A menu
// of the menu bar is not one of these: the bar holds it.
class ApplicationAccessible : public Delegate {
 public:
  using Delegate::Delegate;

  int childCount() const override {
    return inner_->childCount() + static_cast<int>(OpenMenus().size());
  }
  QAccessibleInterface* child(int index) const override {
    const int own = inner_->childCount();
    if (index < own) return inner_->child(index);
    const QList<QMenu*> menus = OpenMenus();
    const int at = index - own;
    return at < menus.size() ? QAccessible::queryAccessibleInterface(menus[at]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int own = inner_->indexOfChild(child);
    if (own >= 0 || child == nullptr) return own;
    const qsizetype at = OpenMenus().indexOf(qobject_cast<QMenu*>(child->object()));
    return at < 0 ? -1 : inner_->childCount() + static_cast<int>(at);
  }

 private:
  static QList<QMenu*> OpenMenus() {
    QList<QMenu*> menus;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(window);
      if (menu == nullptr || !menu->isVisible()) continue;
      QWidget* owner = menu->parentWidget();
      if (qobject_cast<QMenu*>(owner) || qobject_cast<QMenuBar*>(owner)) continue;
      menus.append(menu);
    }
    return menus;
  }
};

// A list as Qt presents it (its rows, cells, headers and selection),
// labelled by its group box.
class LabelledListAccessible : public Delegate {
 public:
  LabelledListAccessible(ListWidget* list, QAccessibleInterface* inner)
      : Delegate(inner), list_(list) {}

  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    auto relations = inner_->relations(match);
    if ((match & QAccessible::Label) && list_ && list_->labelledBy &&
        !list_->labelledBy->title().isEmpty()) {
      if (QAccessibleInterface* group = QAccessible::queryAccessibleInterface(list_->labelledBy)) {
        relations.append({group, QAccessible::Label});
      }
    }
    return relations;
  }

 private:
  QPointer<ListWidget> list_;
};

// Set while Qt's own interface for an object is made (see QtsOwn).
bool makingQtsOwn = false;

// Qt's own interface for `object`, from its factories: asked for from a
// factory, it is registered for the object, and the factory's answer
// replaces it there.
QAccessibleInterface* QtsOwn(QObject* object) {
  makingQtsOwn = true;
  QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
  makingQtsOwn = false;
  return inner;
}

QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (makingQtsOwn || object == nullptr) return nullptr;
  if (object == qApp) {
    QAccessibleInterface* inner = QtsOwn(object);
    return inner ? new ApplicationAccessible(inner) : nullptr;
  }
  if (!object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (dynamic_cast<StaticWidget*>(widget)) return new TextAccessible(widget);
  if (auto* group = dynamic_cast<GroupBoxWidget*>(widget); group && group->IsSunken()) {
    return new TextAccessible(widget);
  }
  if (auto* list = dynamic_cast<ListWidget*>(widget)) {
    QAccessibleInterface* inner = QtsOwn(object);
    return inner ? new LabelledListAccessible(list, inner) : nullptr;
  }
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&Factory);
  // An application interface that Qt made before (a bridge that asked early)
  // stays in its cache: it is replaced by ours.
  if (QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
      app && dynamic_cast<ApplicationAccessible*>(app) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
  }
}

QString ReaderText(const QString& text, bool mnemonics) {
  QString plain;
  if (mnemonics) {
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] != QLatin1Char('&')) {
        plain += text[i];
      } else if (i + 1 < text.size()) {
        plain += text[++i];
      }
    }
  } else {
    plain = text;
  }
  static const QRegularExpression dashes(QStringLiteral("\\s*-{2,}\\s*"));
  QStringList lines;
  for (QString line : plain.split(QLatin1Char('\n'))) {
    line = line.simplified();
    line.replace(dashes, QStringLiteral(", "));
    if (!line.isEmpty()) lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

void TellTextChanged(QWidget* control, const QString& before, const QString& after) {
  if (control == nullptr || !QAccessible::isActive() || !control->accessibleName().isEmpty()) {
    return;
  }
  QAccessibleEvent name(control, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&name);
  QAccessibleTextUpdateEvent text(control, 0, before, after);
  QAccessible::updateAccessibility(&text);
}

}  // namespace os
