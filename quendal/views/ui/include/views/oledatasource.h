#pragma once
// The data of a drag from a tree view: the "CF_XEL" record of the plane the drag started in (1
// topology, 2 domain) and the dragged view item, rendered when a drop target asks for it. The item
// travels as a 32-bit handle that this console's views resolve to a live view item, followed by
// the console's token, so that a record of another program or an item gone since is refused.
#include <QMimeData>

#include <cstdint>

class CXelTreeItem;

class CVpnOleDataSource : public QMimeData {
 public:
  CVpnOleDataSource(std::uint16_t plane, CXelTreeItem* item);
  bool hasFormat(const QString& mimeType) const override;
  QStringList formats() const override;
  std::uint16_t plane() const { return m_plane; }

  // The mime type of the "CF_XEL" format.
  static QString format();
  // The record's bytes: the plane (2 bytes), the item's handle (4 bytes), the token.
  static QByteArray Render(std::uint16_t plane, CXelTreeItem* item);
  // The plane and the live item of a drag record of this console; false for anything else.
  static bool Read(const QByteArray& bytes, int& plane, CXelTreeItem*& item);

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  std::uint16_t m_plane;
  CXelTreeItem* m_item;
};

// The clipboard record of a Cut: the view kind (4 bytes), the item's handle (4 bytes), the cut
// flag 1 (4 bytes), the token.
QByteArray RenderCutRecord(std::uint32_t viewKind, CXelTreeItem* item);
// 1 with the kind, the live item and the cut flag; 0 when the data holds no record, -1 for a
// truncated one, -2 for one of another program or of an item gone since.
int ReadCutRecord(const QMimeData* data, std::uint32_t& viewKind, CXelTreeItem*& item, std::uint32_t& cutFlag);
