#include "platform/ui/fit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>


namespace nbx::ui {
namespace {

// The text as drawn: "&&" is one '&', a single '&' marks the mnemonic and is not drawn.
QString Drawn(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

QRect ScreenArea(const QWidget* window) {
  if (QScreen* s = window->screen()) return s->availableGeometry();
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
  return {};
}

// The most a template widens for its texts.
constexpr double kMostScale = 2.5;

// A control a layout places: its parent lays out its children.
bool InLayout(const QWidget* control) { return control->parentWidget() && control->parentWidget()->layout(); }

}  // namespace

int TitleBarWidth(const QWidget* window, const QString& title) {
  if (title.isEmpty()) return 0;
  QFont font = window->font();
  font.setBold(true);
  // The window manager's icon, close button and margins.
  constexpr int kDecoration = 120;
  return QFontMetrics(font).horizontalAdvance(title) + kDecoration;
}

int TextWidthNeeded(const QWidget* control) {
  const QStyle* style = control->style();
  const QFontMetrics fm = control->fontMetrics();
  if (auto* l = qobject_cast<const QLabel*>(control)) {
    if (l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) return 0;
    return l->sizeHint().width();
  }
  if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control))
    return static_cast<const QAbstractButton*>(control)->text().isEmpty() ? 0 : control->sizeHint().width();
  if (auto* b = qobject_cast<const QPushButton*>(control)) {
    if (b->text().isEmpty()) return 0;
    // The text and the button's frame, without the style's smallest button width.
    return fm.horizontalAdvance(Drawn(b->text())) + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b) + (b->icon().isNull() ? 0 : 20);
  }
  if (auto* g = qobject_cast<const QGroupBox*>(control))
    return g->title().isEmpty() ? 0 : fm.horizontalAdvance(Drawn(g->title())) + 2 * fm.averageCharWidth() + 8;
  if (auto* e = qobject_cast<const QLineEdit*>(control)) {
    // Only a read-only edit shows a text the user cannot scroll through by typing.
    if (!e->isReadOnly() || e->text().isEmpty() || e->echoMode() != QLineEdit::Normal) return 0;
    const QMargins m = e->textMargins();
    return fm.horizontalAdvance(e->text()) + m.left() + m.right() +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) + 8;
  }
  return 0;
}

void FitToTexts(QWidget* window) {
  if (!window || !window->isWindow()) return;
  const QRect screen = ScreenArea(window);
  const int widest = screen.isEmpty() ? 1 << 14 : screen.width();
  int need = std::max(window->width(), TitleBarWidth(window, window->windowTitle()));
  if (!window->layout()) {
    // Controls placed at their rectangles: the template was drawn for a narrower font, so the whole
    // template widens by the share the title or the most cut text needs, every control keeping its
    // place.
    double factor = static_cast<double>(need) / std::max(1, window->width());
    for (QWidget* c : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (c->isWindow() || !c->isVisibleTo(window) || c->width() <= 0) continue;
      if (const int text = TextWidthNeeded(c); text > c->width()) factor = std::max(factor, (text + 1.0) / c->width());
    }
    factor = std::min({factor, kMostScale, static_cast<double>(widest) / std::max(1, window->width())});
    if (factor > 1) {
      for (QWidget* c : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (c->isWindow()) continue;
        const QRect g = c->geometry();
        const int left = static_cast<int>(g.left() * factor);
        const int right = static_cast<int>((g.left() + g.width()) * factor);
        c->setGeometry(left, g.top(), right - left, g.height());
      }
      need = std::max(need, static_cast<int>(window->width() * factor));
    }
  } else {
    // The layout hands the window's extra width to a control that cuts its text.
    for (QWidget* c : window->findChildren<QWidget*>()) {
      if (c->window() != window || !InLayout(c) || !c->isVisibleTo(window)) continue;
      const int text = TextWidthNeeded(c);
      if (text > c->width()) need = std::max(need, window->width() + text - c->width());
    }
  }
  need = std::min(need, std::max(window->width(), widest));
  if (need <= window->width()) return;
  if (window->minimumWidth() == window->maximumWidth()) window->setFixedWidth(need);
  else window->resize(need, window->height());
}

void CenterOverOwner(QWidget* window) {
  if (!window || !window->isWindow()) return;
  QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : QApplication::activeWindow();
  if (owner == window || (owner && !owner->isVisible())) owner = nullptr;
  const QRect screen = ScreenArea(window);
  const QRect area = owner ? owner->frameGeometry() : screen;
  if (area.isEmpty()) return;
  const QSize size = window->frameGeometry().size();
  QPoint topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
  if (!screen.isEmpty()) {
    topLeft.setX(std::clamp(topLeft.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    topLeft.setY(std::clamp(topLeft.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
  }
  window->move(topLeft);
}

void FitColumnsToContents(QTreeView* view) {
  if (!view || !view->model()) return;
  QHeaderView* header = view->header();
  for (int c = 0; c < header->count(); ++c) {
    // A column of no width is hidden on purpose.
    if (header->isSectionHidden(c) || header->sectionSize(c) == 0) continue;
    // QTreeView's override is protected; the base's public one reaches it.
    const int rows = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c);
    const int need = std::max(rows, header->sectionSizeHint(c));
    if (need > header->sectionSize(c)) header->resizeSection(c, need);
  }
}

}  // namespace nbx::ui
