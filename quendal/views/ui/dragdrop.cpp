// Drag and drop between the views: the drag data source, the drag start, the drop target with its
// highlight, auto-scroll and hover-expand timers, and the right-button drop's Copy popup.
#include <QCursor>
#include <QDrag>
#include <QMenu>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

#include "app/accessors.h"
#include "app/rights.h"
#include "app/startup.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/frame.h"
#include "views/oledatasource.h"
#include "views/treeview.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// Length compared and copied from ConsoleToken(), which must therefore hold at least this many
// bytes.
constexpr std::size_t kTokenBytes = 16;
constexpr int kAutoScrollTimerId = 2000;  // the system's numbers of the two timers
constexpr int kHoverTimerId = 1998;
// The base tick only; AutoScrollPeriod decides how many ticks pass between two scrolled lines.
constexpr int kAutoScrollMs = 5;
constexpr int kHoverMs = 1000;
// Qt reports logical buttons (a swapped mouse is already swapped), so the right button is always
// the key-state bit 2.
constexpr int kRightButtonBit = nbx::ui::kMkRButton;

// Writes the low byte first, whatever the machine's byte order: 0x1234 in 2 bytes becomes 34 12.
void PutLe(QByteArray& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Does no bounds check, so callers test the size first. The cast to unsigned char matters: a
// signed 0xFF would widen to 0xFFFFFFFF and overwrite the higher bytes.
std::uint32_t GetLe(const QByteArray& in, int at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}
bool TokenAt(const QByteArray& in, int at) {
  const std::string& token = ConsoleToken();
  // The size test must come first, as memcmp would otherwise read past the end of a short record.
  return in.size() >= at + static_cast<int>(kTokenBytes) && std::memcmp(in.constData() + at, token.data(), kTokenBytes) == 0;
}

}  // namespace

// ---- the records --------------------------------------------------------------------------------

CVpnOleDataSource::CVpnOleDataSource(std::uint16_t plane, CXelTreeItem* item) : m_plane(plane), m_item(item) {}

QString CVpnOleDataSource::format() { return QString::fromLatin1(kXelMimeType); }
bool CVpnOleDataSource::hasFormat(const QString& mimeType) const { return mimeType == format(); }
QStringList CVpnOleDataSource::formats() const { return {format()}; }

QVariant CVpnOleDataSource::retrieveData(const QString& mimeType, QMetaType) const {
  if (mimeType != format()) return {};
  return Render(m_plane, m_item);
}

// Drag record layout: plane in 2 bytes, item handle in 4, then the 16-byte token, 22 bytes in all.
// Read depends on these offsets. The item travels as a handle and not as a pointer.
QByteArray CVpnOleDataSource::Render(std::uint16_t plane, CXelTreeItem* item) {
  QByteArray out;
  PutLe(out, plane, 2);
  PutLe(out, HandleOfItem(item), 4);
  out.append(ConsoleToken().data(), static_cast<int>(kTokenBytes));
  return out;
}

bool CVpnOleDataSource::Read(const QByteArray& bytes, int& plane, CXelTreeItem*& item) {
  // The token is compared before the handle is resolved, so a record carrying a different token
  // does not reach ItemOfHandle.
  if (bytes.size() < 6 || !TokenAt(bytes, 6)) return false;
  plane = static_cast<int>(GetLe(bytes, 0, 2));
  item = ItemOfHandle(GetLe(bytes, 2, 4));
  return item != nullptr;
}

// The cut record shares the drag record's MIME type but not its layout: kind, handle and cut flag
// take 4 bytes each, and the token starts at 12, giving 28 bytes.
QByteArray RenderCutRecord(std::uint32_t viewKind, CXelTreeItem* item) {
  QByteArray out;
  PutLe(out, viewKind, 4);
  PutLe(out, HandleOfItem(item), 4);
  PutLe(out, 1, 4);
  out.append(ConsoleToken().data(), static_cast<int>(kTokenBytes));
  return out;
}

// Returns 0 when the format is absent, -1 when the record is too short for its fields, -2 when the
// token differs or the handle has no item, and 1 on success; use the outputs only then. A 22-byte
// drag record passes the size test but fails at the token, giving -2.
int ReadCutRecord(const QMimeData* data, std::uint32_t& viewKind, CXelTreeItem*& item, std::uint32_t& cutFlag) {
  if (!data || !data->hasFormat(CVpnOleDataSource::format())) return 0;
  const QByteArray bytes = data->data(CVpnOleDataSource::format());
  if (bytes.size() < 12) return -1;
  if (!TokenAt(bytes, 12)) return -2;
  viewKind = GetLe(bytes, 0, 4);
  item = ItemOfHandle(GetLe(bytes, 4, 4));
  cutFlag = GetLe(bytes, 8, 4);
  return item ? 1 : -2;
}

// ---- the drag source ------------------------------------------------------------------------------

std::function<unsigned(CQuendalTreeView&, QMimeData*, unsigned)> CQuendalTreeView::s_runDrag;
// When set, stands in for showing the popup and returns the chosen command's number; s_runDrag
// replaces the QDrag loop in the same way.
std::function<int(QMenu*)> CQuendalTreeView::s_chooseDropPopup;

QMimeData* CQuendalTreeView::MakeDragData(CXelTreeItem* item) {
  // The caller takes ownership of the new object: OnBeginDrag holds it in a unique_ptr for the
  // hook or hands it to QDrag, which then owns it.
  return new CVpnOleDataSource(static_cast<std::uint16_t>(PlaneOfKind(GetViewKind())), item);
}

void CQuendalTreeView::OnBeginDrag(nbx::ui::TreeCtrl&, HTreeItem item, bool) {
  SetShowSelAlways(true);
  CXelTreeItem* viewItem = GetXelTreeItem(item);
  if (!viewItem) return;
  StopDragTimers();
  m_bRemoveAfterMove = 0;  // a flag left by an earlier drop must not remove this item
  const unsigned effects = nbx::ui::kDropEffectCopy | nbx::ui::kDropEffectMove | nbx::ui::kDropEffectLink;
  unsigned effect = 0;
  if (s_runDrag) {
    std::unique_ptr<QMimeData> data(MakeDragData(viewItem));
    effect = s_runDrag(*this, data.get(), effects);
  } else {
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData(viewItem));
    // exec runs until the drag ends, so a drop on this same view is handled inside this call and
    // may set m_bRemoveAfterMove before the test below reads it.
    effect = effectsOf(drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction));
  }
  // The item is removed only when it is still the dragged one.
  if (m_bRemoveAfterMove && (effect & (nbx::ui::kDropEffectMove | nbx::ui::kDropEffectLink)) &&
      GetXelTreeItem(item) == viewItem)
    DeleteItem(item);
}

// ---- the drop target ------------------------------------------------------------------------------

bool CQuendalTreeView::ReadDragRecord(const QMimeData* data, int& plane, CXelTreeItem*& item) const {
  if (!data || !data->hasFormat(CVpnOleDataSource::format())) return false;
  return CVpnOleDataSource::Read(data->data(CVpnOleDataSource::format()), plane, item);
}

void CQuendalTreeView::StopDragTimers() {
  if (m_nScrollTimer) killTimer(m_nScrollTimer);
  if (m_nHoverTimer) killTimer(m_nHoverTimer);
  // Zero stands for "no timer" in every test, so the ids must be cleared together with the kill.
  m_nScrollTimer = m_nHoverTimer = 0;
}

unsigned CQuendalTreeView::OnDragEnter(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) {
  m_nDraggingViewKind = PlaneOfKind(GetViewKind());
  // OnDrop tests this saved state for the right button, because by the time of the drop the button
  // has been released.
  m_nDragKeyState = drag.keyState;
  m_pHoverItem = nullptr;
  m_nHoverHandle = 0;
  m_nScrollTicks = 0;
  TipsOff(m_pDocument);
  if (m_nScrollTimer) killTimer(m_nScrollTimer);
  m_nScrollTimer = startTimer(kAutoScrollMs);
  (void)kAutoScrollTimerId;
  // No effect is offered yet: the target under the cursor is judged in OnDragOver.
  return nbx::ui::kDropEffectNone;
}

unsigned CQuendalTreeView::OnDragOver(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) {
  HTreeItem h = HitTest(drag.x, drag.y);
  SelectDropTarget(h);
  CXelTreeItem* target = GetXelTreeItem(h);
  int plane = 0;
  CXelTreeItem* source = nullptr;
  // The stored effect is cleared too, since OnDrop reuses it and must not act on the value of an
  // earlier target.
  if (!target || !ReadDragRecord(drag.data, plane, source)) return m_nLastDropEffect = 0;
  // The hover time counts from entering an item. Moves within the same item do not restart the
  // timer, while a new item always cancels the old one.
  if (target != m_pHoverItem) {
    m_pHoverItem = target;
    m_nHoverHandle = HandleOfItem(target);
    if (m_nHoverTimer) killTimer(m_nHoverTimer);
    m_nHoverTimer = 0;
    // No timer for items without children or already in expand state 2, where expanding would
    // bring nothing.
    if (target->GetChildCount() && target->GetExpandState() != 2) m_nHoverTimer = startTimer(kHoverMs);
    (void)kHoverTimerId;
  }
  m_nLastDropEffect = static_cast<unsigned>(
      GetDropEffect(plane, m_nDraggingViewKind, source, target, drag.keyState, kRightButtonBit));
  return m_nLastDropEffect;
}

void CQuendalTreeView::OnDragLeave(nbx::ui::TreeCtrl&) {
  StopDragTimers();
  SelectDropTarget(nullptr);
  TipsBack(m_pDocument);
}

unsigned CQuendalTreeView::OnDrop(nbx::ui::TreeCtrl&, const nbx::ui::TreeDrag& drag) {
  const unsigned effect = m_nLastDropEffect;
  // Left-button drops, and every drop into the domain plane, are carried out at once. Only a
  // right-button drop elsewhere goes on to the popup.
  if (!(m_nDragKeyState & kRightButtonBit) || m_nDraggingViewKind == 2) {
    StopDragTimers();
    // The target is the highlighted item, so it has to be read before SelectDropTarget clears the
    // highlight.
    CXelTreeItem* target = GetXelTreeItem(GetDropHilightItem());
    SelectDropTarget(nullptr);
    int plane = 0;
    CXelTreeItem* source = nullptr;
    if (!target || !ReadDragRecord(drag.data, plane, source)) {
      TipsBack(m_pDocument);
      return nbx::ui::kDropEffectNone;
    }
    // The result is kept for OnBeginDrag, which deletes the dragged item after the drag loop
    // returns.
    m_bRemoveAfterMove = RunMoveOrCopy(plane, m_nDraggingViewKind, source, target, static_cast<int>(effect), 1);
    return effect;
  }
  // A right-button drag ending in a topology view: the Copy popup at the drop point.
  if (GetDropHilightItem()) {
    QMenu popup(ViewsHost().MainWindow() ? ViewsHost().MainWindow() : this);
    popup.setObjectName(QString::number(IDR_POPUP_DROP));
    QAction* copy = popup.addAction("Copy");
    copy->setObjectName(QString::number(ID_DROP_COPY));
    popup.addSeparator();
    QAction* cancel = popup.addAction("Cancel");
    cancel->setObjectName(QString::number(ID_DROP_CANCEL));
    popup.setDefaultAction(copy);
    // The two actions ask the view's own update handlers for their enabled state, using the
    // command number stored in the object name.
    for (QAction* a : {copy, cancel}) {
      nbx::ui::CmdUI ui(a->objectName().toInt());
      OnCmdMsg(ui.m_nID, &ui);
      a->setEnabled(ui.enabled);
    }
    int chosen = 0;
    if (s_chooseDropPopup) {
      chosen = s_chooseDropPopup(&popup);
    } else if (QAction* a = popup.exec(viewport()->mapToGlobal(QPoint(drag.x, drag.y)))) {
      chosen = a->objectName().toInt();
    }
    // Must run before the highlight is cleared below, because CopyDroppedObject takes its target
    // from it.
    if (chosen == static_cast<int>(ID_DROP_COPY)) CopyDroppedObject(drag.data);
  }
  SelectDropTarget(nullptr);
  StopDragTimers();
  TipsBack(m_pDocument);
  // The copy is already done here, so the drag source is told that nothing happened and keeps its
  // item.
  return nbx::ui::kDropEffectNone;
}

int CQuendalTreeView::CopyDroppedObject(const QMimeData* data) {
  StopDragTimers();
  CXelTreeItem* target = GetXelTreeItem(GetDropHilightItem());
  SelectDropTarget(nullptr);
  int plane = 0;
  CXelTreeItem* source = nullptr;
  if (!target || !ReadDragRecord(data, plane, source)) return 0;
  return RunCopyBehind(source, target, 1);
}

// ---- the timers -----------------------------------------------------------------------------------

void CQuendalTreeView::timerEvent(QTimerEvent* e) {
  // The test for a non-zero id keeps a stopped timer from matching; events of any other timer go
  // on to the base class.
  if (m_nScrollTimer && e->timerId() == m_nScrollTimer) OnAutoScrollTick();
  else if (m_nHoverTimer && e->timerId() == m_nHoverTimer) OnHoverExpandTick();
  else TreeCtrl::timerEvent(e);
}

void CQuendalTreeView::OnHoverExpandTick() {
  // The item is looked up again from its handle, and null is accepted, as the tick comes a full
  // second after the hover began.
  CXelTreeItem* item = ItemOfHandle(m_nHoverHandle);
  if (auto h = item ? static_cast<HTreeItem>(item->GetTreeItemHandle()) : nullptr) Expand(h, nbx::ui::kTveExpand);
  // Expands once per hover: the timer is stopped after its first tick.
  if (m_nHoverTimer) killTimer(m_nHoverTimer);
  m_nHoverTimer = 0;
}

// Gives the ticks between two scrolled lines, or 0 when the cursor is outside the 10-pixel bands.
// With top 0, y = 5 is a distance of 5 and gives 6 ticks, about 30 ms; y = -45 gives 55 and 4
// ticks; from y = -90 on it is 1, the fastest.
int CQuendalTreeView::AutoScrollPeriod(int y, int top, int bottom) {
  int distance = 0;
  if (y < top + 10) distance = top + 10 - y;
  else if (y > bottom - 10) distance = y - bottom + 10;
  else return 0;
  return std::max(1, 6 - distance / 20);
}

void CQuendalTreeView::OnAutoScrollTick() {
  ++m_nScrollTicks;
  // A timer event carries no position, so the cursor is asked directly. It may lie outside the
  // client area, which is what speeds up the scrolling.
  const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
  const QRect client = viewport()->rect();
  HTreeItem first = GetFirstVisibleItem();
  const int period = AutoScrollPeriod(at.y(), client.top(), client.bottom());
  // The zero test comes first and also guards the modulo against division by zero.
  if (!period || m_nScrollTicks % static_cast<unsigned>(period)) return;
  if (at.y() < client.top() + 10) {
    ScrollLines(-1);
    if (first) SelectDropTarget(first);
    return;
  }
  ScrollLines(1);
  HTreeItem last = first;
  // Steps from the first visible item by one less than the visible count, stopping early when the
  // tree ends, to highlight the item at the lower edge.
  for (unsigned i = 1; last && i < GetVisibleCount(); ++i)
    if (HTreeItem next = GetNextVisibleItem(last)) last = next;
    else break;
  if (last) SelectDropTarget(last);
}
