// The update record's configuration image: made by the first state object of a configuration,
// filled by the steps, dumped to the audit data folder by the last one; only while a dump flag is
// set.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "common.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "resource.h"
#include "sending/mibimage.h"
#include "sending/update.h"

using namespace nbx::sending;

namespace {

std::string ErrorCode(int e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(e));
  return buf;
}

}  // namespace

void CVpnInterrogationsBeforeUpdate::Record(MibField field, const std::string& bytes, std::uint32_t bit) {
  if (!m_image) return;
  if (m_image->SetBytes(field, bytes.data(), bytes.size()) && bit) m_image->MarkChangedClasses(bit);
}

void CVpnInterrogationsBeforeUpdate::RecordRows(MibField rows, MibField count, const std::string& bytes, int n,
                                                std::uint32_t bit) {
  if (!m_image) return;
  Record(rows, bytes, bit);
  m_image->SetWord(count, static_cast<std::uint32_t>(n));
}

void CVpnInterrogationsBeforeUpdate::UpdateMibImage(int state) {
  if (!AuditFilesGenerated()) return;
  CVpnDevice& d = *m_device;
  if (state == 1) {
    m_image = CreateMibImage(d.GetDeviceModel());
    CVpnBaseManager* local = GetLocalManager(1);
    auto* z = dynamic_cast<CZephDevice*>(&d);
    m_image->SetBuilderWord2(MibDeviceKindCode(d.GetDeviceModel()))
        .SetWordJ1(NetworkOrder(d.GetAdminAddress()))
        .SetWordJ2(NetworkOrder(d.GetAdminMask()))
        .SetWordJ3(NetworkOrder(local ? local->GetAddress() : 0))
        .SetWordJ4(NetworkOrder(z ? z->GetGatewayToManager() : 0))
        .SetWordH(local && d.IsDirectChild(local) ? 1 : 2)
        .SetBuilderWord1(d.IsSmartCardMode() ? 1 : 2)
        .SetGeneration(static_cast<std::uint32_t>(m_image->GetGeneration()));
    return;
  }
  if (!m_image) return;
  std::unique_ptr<VpnMibBase> image = std::move(m_image);
  const std::string path = GetAuditDataDirectory() + "/" + FormatIpAddress(d.GetAuditAddress()) + ".mib";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    Box(IDS_IMAGE_FILE_FAILED, nbx::ui::kMbIconError, {path, ErrorCode(errno)});
    return;
  }
  // The image, then the domain root rows.
  const std::pair<const unsigned char*, std::size_t> parts[] = {
      {image->GetRawImage(), image->GetBytesToWrite()},
      {image->GetDomainRootRows().data(), image->GetDomainRootRows().size()}};
  for (auto [p, left] : parts)
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        const int e = n < 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(path.c_str());
        Box(IDS_IMAGE_WRITE_FAILED, nbx::ui::kMbIconError, {path, ErrorCode(e)});
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  ::close(fd);
}

void CleanAuditDataFolder() {
  // Images are only kept while a dump flag is set; with both clear nothing is touched.
  if (!AuditFilesGenerated()) return;
  const std::string folder = GetAuditDataDirectory();
  if (folder.empty()) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    std::filesystem::remove_all(entry.path(), ec);  // a link goes, not what it points at
}
