/*
 * Runs a tabbed dialog in which pages_, the tabs and PageStack::designed share one index order, so
 * each page added or removed changes all of them. Page switches go through activate(), which lets
 * the old page refuse to leave and the new one refuse to open. Pages report edits through
 * pageChanged(), which drives the Apply button, and OK and Apply both run applyAll(). Sheet and
 * pages hold plain pointers to each other, and whichever is destroyed first clears the other's.
 */
#include "platform/ui/property_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

namespace nbx::ui {
namespace {

// The pages' area: as large as the largest page, laid out or sized as designed.
class PageStack : public QStackedWidget {
 public:
  using QStackedWidget::QStackedWidget;
  // Width and height grow separately: with a frame of 1, pages of 300 by 100 and 200 by 250 ask
  // for at least 302 by 252.
  QSize sizeHint() const override {
    QSize s = QStackedWidget::sizeHint();
    for (const QSize& d : designed) s = s.expandedTo(d + QSize(2 * frameWidth(), 2 * frameWidth()));
    return s;
  }
  std::vector<QSize> designed;
};

}  // namespace

// ---------------------------------------------------------------- PropertyPage

PropertyPage::PropertyPage(int templateId, unsigned captionId) : Dialog(templateId, nullptr) {
  setWindowFlags(Qt::Widget);
  if (captionId != 0) caption_ = loadString(captionId);
}

// RemovePage() would not do here: it calls DestroyWindow() on the page, whose derived part is
// already gone.
PropertyPage::~PropertyPage() {
  if (sheet_) sheet_->forgetPage(this);
}

// The first activation skips the refresh, because activate() has just run initialize().
// RemovePage() and resetPages() set the flag again as they destroy the page's window.
bool PropertyPage::OnSetActive() {
  if (firstSetActive_)
    firstSetActive_ = false;
  else
    UpdateData(false);
  return true;
}

// A false result keeps the page active: activate() stays on it, and applyAll() stops before the
// first OnApply().
bool PropertyPage::OnKillActive() { return UpdateData(true); }

// A page that can fail to save overrides this and returns false, which ends applyAll() at that
// page.
bool PropertyPage::OnApply() {
  OnOK();
  return true;
}

void PropertyPage::OnReset() { OnCancel(); }
bool PropertyPage::OnQueryCancel() { return true; }
// 0 means no answer, so the sheet goes on to the next page; another value ends the round.
long long PropertyPage::OnQuerySiblings(long long, long long) { return 0; }
void PropertyPage::OnOK() {}
void PropertyPage::OnCancel() {}

void PropertyPage::SetModified(bool changed) {
  if (sheet_) sheet_->pageChanged(this, changed);
}

long long PropertyPage::QuerySiblings(long long wParam, long long lParam) {
  return sheet_ ? sheet_->QuerySiblings(wParam, lParam, this) : 0;
}

void PropertyPage::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (sheet_) {
    int i = sheet_->GetPageIndex(this);
    if (i >= 0) sheet_->GetTabControl()->setTabText(i, QString::fromStdString(caption));
  }
}

// ---------------------------------------------------------------- PropertySheet

PropertySheet::PropertySheet(unsigned captionId, QWidget* parent, int selectPage)
    : PropertySheet(loadString(captionId), parent, selectPage) {}

PropertySheet::PropertySheet(const std::string& caption, QWidget* parent, int selectPage)
    : Dialog(0, parent), startPage_(selectPage) {
  SetWindowText(caption);
  build();
}

// Pages still in the stack are deleted after this body, by the QWidget base. With sheet_ cleared,
// their destructors do not call into a sheet that is half gone.
PropertySheet::~PropertySheet() {
  for (PropertyPage* p : pages_) p->sheet_ = nullptr;
}

void PropertySheet::build() {
  auto layout = new QVBoxLayout(this);
  tabs_ = new QTabBar(this);
  setControlId(tabs_, kIdTabControl);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(true);
  stack_ = new PageStack(this);
  stack_->setFrameShape(QFrame::StyledPanel);
  buttonRow_ = new QWidget(this);
  auto row = new QHBoxLayout(buttonRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  auto add = [&](int id, const char* text) {
    auto b = new QPushButton(QString::fromUtf8(text), buttonRow_);
    setControlId(b, id);
    row->addWidget(b);
    return b;
  };
  add(kIdOk, "OK")->setDefault(true);
  add(kIdCancel, "Cancel");
  add(kIdApplyNow, "&Apply")->setEnabled(false);
  add(kIdHelp, "Help")->hide();
  layout->addWidget(tabs_);
  layout->addWidget(stack_, 1);
  layout->addWidget(buttonRow_);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { tabClicked(i); });
}

QPushButton* PropertySheet::button(int id) const { return qobject_cast<QPushButton*>(GetDlgItem(id)); }

void PropertySheet::EnableHelp(bool show) { button(kIdHelp)->setVisible(show); }

void PropertySheet::SetApplyButton(bool show) { button(kIdApplyNow)->setVisible(show); }

void PropertySheet::AddPage(PropertyPage* page) {
  if (!page || GetPageIndex(page) >= 0) return;
  page->sheet_ = this;
  // The designed size: as resized by the page, else its layout's, else what its controls cover.
  QSize designed = QSize(page->childrenRect().right() + 8, page->childrenRect().bottom() + 8);
  if (page->testAttribute(Qt::WA_Resized))
    designed = page->size();
  else if (page->layout())
    designed = page->sizeHint();
  // The size is measured before the page joins the stack, because the stack gives its pages its
  // own size.
  static_cast<PageStack*>(stack_)->designed.push_back(designed);
  page->placeAsChild(stack_);
  // The first tab added becomes current by itself; switching_ keeps that signal from reaching
  // activate() while pages_ still lacks the page.
  switching_ = true;
  stack_->addWidget(page);
  std::string caption = page->caption_.empty() ? page->GetWindowText() : page->caption_;
  tabs_->addTab(QString::fromStdString(caption));
  if (active_) {
    tabs_->setCurrentIndex(GetActiveIndex());
    stack_->setCurrentWidget(active_);
  }
  switching_ = false;
  pages_.push_back(page);
}

void PropertySheet::RemovePage(PropertyPage* page) { RemovePage(GetPageIndex(page)); }

// A page going away with the sheet: no handler runs.
void PropertySheet::forgetPage(PropertyPage* page) {
  int index = GetPageIndex(page);
  if (index < 0) return;
  // No other page takes its place; the sheet has no active page until the next activate().
  if (active_ == page) active_ = nullptr;
  auto it = std::find(changed_.begin(), changed_.end(), page);
  if (it != changed_.end()) changed_.erase(it);
  switching_ = true;
  stack_->removeWidget(page);
  tabs_->removeTab(index);
  switching_ = false;
  pages_.erase(pages_.begin() + index);
  auto& designed = static_cast<PageStack*>(stack_)->designed;
  designed.erase(designed.begin() + index);
  page->sheet_ = nullptr;
}

void PropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  PropertyPage* page = pages_[index];
  bool wasActive = page == active_;
  // Cleared before DestroyWindow() and removeTab(), so that nothing they set off finds the leaving
  // page active.
  if (wasActive) active_ = nullptr;
  if (page->IsWindowCreated()) page->DestroyWindow();
  pageChanged(page, false);
  switching_ = true;
  stack_->removeWidget(page);
  tabs_->removeTab(index);
  switching_ = false;
  pages_.erase(pages_.begin() + index);
  auto& designed = static_cast<PageStack*>(stack_)->designed;
  designed.erase(designed.begin() + index);
  page->sheet_ = nullptr;
  page->firstSetActive_ = true;
  // removeWidget() leaves the stack as the parent; without this the page would be deleted with the
  // sheet.
  page->setParent(nullptr, Qt::Widget);
  // When the active page goes, the one that moved into its index follows, or the new last one:
  // removing page 2 of 0, 1, 2 activates min(2, 1) = 1. Before the window exists nothing is
  // activated, as OnInitDialog() does it.
  if (active_)
    showPage(GetActiveIndex());
  else if (wasActive && !pages_.empty() && IsWindowCreated())
    activate(std::min(index, GetPageCount() - 1), false);
}

PropertyPage* PropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[index] : nullptr;
}

int PropertySheet::GetPageIndex(const PropertyPage* page) const {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

int PropertySheet::GetActiveIndex() const { return GetPageIndex(GetActivePage()); }

bool PropertySheet::SetActivePage(int index) {
  if (!IsWindowCreated()) {  // before creation: the page to start with
    if (index < 0 || index >= GetPageCount()) return false;
    startPage_ = index;
    return true;
  }
  return activate(index, true);
}

bool PropertySheet::SetActivePage(PropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

// Moves only the tab bar and the stack; switching_ stops the tab signal from starting activate()
// again.
void PropertySheet::showPage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  switching_ = true;
  tabs_->setCurrentIndex(index);
  stack_->setCurrentWidget(pages_[index]);
  pages_[index]->show();
  switching_ = false;
}

// Returns true if the page at index ends up active. killCurrent is false where no page may refuse
// to leave: at the start and after a removal.
bool PropertySheet::activate(int index, bool killCurrent) {
  if (index < 0 || index >= GetPageCount()) {
    // A click has already moved the tab bar, so a refusal must bring it back to the active page.
    if (active_) showPage(GetActiveIndex());
    return false;
  }
  PropertyPage* page = pages_[index];
  PropertyPage* old = active_;
  if (page == old) {
    showPage(index);
    return true;
  }
  if (old && killCurrent && !old->OnKillActive()) {
    showPage(GetActiveIndex());
    return false;
  }
  page->initialize();
  active_ = page;
  showPage(index);
  // After a refusal the old page is active again and gets a new OnSetActive(). With no old page to
  // return to, the new one stays.
  if (!page->OnSetActive() && old) {
    active_ = old;
    showPage(GetActiveIndex());
    old->OnSetActive();
    return false;
  }
  return true;
}

void PropertySheet::tabClicked(int index) {
  if (switching_) return;
  activate(index, true);
}

// changed_ holds a page once at most, and Apply stays enabled until the last page in it has left.
void PropertySheet::pageChanged(PropertyPage* page, bool changed) {
  auto it = std::find(changed_.begin(), changed_.end(), page);
  if (changed && it == changed_.end()) changed_.push_back(page);
  if (!changed && it != changed_.end()) changed_.erase(it);
  if (QPushButton* apply = button(kIdApplyNow)) apply->setEnabled(!changed_.empty());
}

bool PropertySheet::OnInitDialog() {
  buttonRow_->setVisible(!child_);
  // With 3 pages a start page of 7 opens page 2. The test for no pages must come first, as
  // std::clamp needs a lower bound not above the upper.
  if (!pages_.empty()) activate(std::clamp(startPage_, 0, GetPageCount() - 1), false);
  return false;  // the page has set the focus
}

int PropertySheet::DoModal() {
  child_ = false;
  int r = Dialog::DoModal();
  // The pages stay in the sheet but lose their windows and flags, so the sheet can be run again.
  resetPages();
  return r;
}

bool PropertySheet::Create(QWidget* parent) {
  child_ = false;
  return Dialog::Create(parent);
}

bool PropertySheet::CreateChild(QWidget* parent) {
  // Set before Dialog::Create(), since OnInitDialog() reads it to hide the button row.
  child_ = true;
  placeAsChild(parent);
  layout()->setContentsMargins(0, 0, 0, 0);
  bool ok = Dialog::Create(parent);
  show();
  return ok;
}

void PropertySheet::resetPages() {
  for (PropertyPage* p : pages_) {
    if (p->IsWindowCreated()) p->DestroyWindow();
    p->firstSetActive_ = true;
  }
  active_ = nullptr;
  changed_.clear();
  button(kIdApplyNow)->setEnabled(false);
}

// Pages without a window are skipped. The first refusal ends the run: earlier pages have applied
// by then, while changed_ and the Apply button stay as they were.
bool PropertySheet::applyAll() {
  if (active_ && !active_->OnKillActive()) return false;
  // A copy, so that a handler that adds or removes pages does not invalidate the loop.
  const std::vector<PropertyPage*> pages = pages_;
  for (PropertyPage* p : pages)
    if (p->IsWindowCreated() && !p->OnApply()) return false;
  changed_.clear();
  button(kIdApplyNow)->setEnabled(false);
  return true;
}

void PropertySheet::PressButton(int id) {
  switch (id) {
    case kIdOk:
      if (applyAll()) EndDialog(kIdOk);
      break;
    case kIdApplyNow: applyAll(); break;
    case kIdCancel: {
      if (active_ && !active_->OnQueryCancel()) return;
      const std::vector<PropertyPage*> pages = pages_;
      for (PropertyPage* p : pages)
        if (p->IsWindowCreated()) p->OnReset();
      EndDialog(kIdCancel);
      break;
    }
    default: break;
  }
}

bool PropertySheet::OnCommand(int id, int code) {
  if (code == kBnClicked && (id == kIdOk || id == kIdCancel || id == kIdApplyNow)) {
    PressButton(id);
    return true;
  }
  return Dialog::OnCommand(id, code);
}

void PropertySheet::keyPressEvent(QKeyEvent* e) {
  // Ctrl+Tab / Ctrl+PageDown: next page; with Shift / Ctrl+PageUp: the previous one.
  if ((e->modifiers() & Qt::ControlModifier) && GetPageCount() > 1 && active_) {
    int step = 0;
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_PageDown) step = 1;
    if (e->key() == Qt::Key_Backtab || e->key() == Qt::Key_PageUp) step = -1;
    if (step) {
      e->accept();
      // Adding the count keeps the sum from going negative: with 3 pages, a step back from page 0
      // gives (0 - 1 + 3) % 3 = 2.
      activate((GetActiveIndex() + step + GetPageCount()) % GetPageCount(), true);
      return;
    }
  }
  Dialog::keyPressEvent(e);
}

long long PropertySheet::QuerySiblings(long long wParam, long long lParam, const PropertyPage* from) {
  const std::vector<PropertyPage*> pages = pages_;
  for (PropertyPage* p : pages) {
    if (p == from || !p->IsWindowCreated()) continue;
    if (long long r = p->OnQuerySiblings(wParam, lParam)) return r;
  }
  return 0;
}

}  // namespace nbx::ui
