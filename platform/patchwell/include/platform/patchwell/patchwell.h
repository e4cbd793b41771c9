#pragma once
// Stand-in for the outside library Patchwell, of which the console calls the clean-up of the local
// TFTP server's files. It is built on the tools stand-in: the server's folder is the "Folder" of the
// TFTP machine key (nbx::tools::GetTftpDirectory).
namespace nbx::patchwell {

// Empties the TFTP server's folder, the folder itself kept, under the folder rules of the tools
// stand-in (links inside are removed, never followed; a folder that is a link or another user's is
// left alone). True when the folder is empty afterwards.
bool cleanTftpFiles();

}  // namespace nbx::patchwell
