// nbx-card-token: makes a software token ready for the card stand-in (the token with its trusted
// key). Usage: nbx-card-token --label <label> [--so-pin-file <file>] [--pin-file <file>]
// The PINs are read from the files (or from standard input, one line each: security officer PIN,
// then user PIN), never from the command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/pkcs11/card.h"

namespace {

std::string ReadLine(const std::string& file) {
  std::string line;
  if (file.empty()) {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(file);
    std::getline(in, line);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string label, soFile, pinFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--label") label = argv[i + 1];
    else if (k == "--so-pin-file") soFile = argv[i + 1];
    else if (k == "--pin-file") pinFile = argv[i + 1];
  }
  if (label.empty()) {
    std::cerr << "usage: nbx-card-token --label <label> [--so-pin-file <file>] [--pin-file <file>]\n";
    return 2;
  }
  std::string so = ReadLine(soFile), pin = ReadLine(pinFile);
  if (so.empty() || pin.empty()) {
    std::cerr << "nbx-card-token: the PINs are missing\n";
    return 2;
  }
  CK_SLOT_ID slot = 0;
  if (!nbx::pkcs11::findTokenSlot(label, &slot)) {
    CK_RV rv = nbx::pkcs11::initToken(label, so, pin, &slot);
    if (rv != CKR_OK) {
      std::cerr << "nbx-card-token: cannot initialise the token " << label << " (0x" << std::hex << rv << ")\n";
      return 1;
    }
  }
  CK_RV rv = nbx::pkcs11::prepareToken(slot, so);
  if (rv != CKR_OK) {
    std::cerr << "nbx-card-token: cannot make the trusted key (0x" << std::hex << rv << ")\n";
    return 1;
  }
  std::cout << "token " << label << " ready in slot " << slot << "\n";
  return 0;
}
