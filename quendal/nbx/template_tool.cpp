// nbx-template: writes the blank configuration "nbx_data.nbx-new" that New reads, with the
// document's own writer, to the path given.
#include <iostream>

#include "document/document.h"
#include "document/modelhost.h"
#include "model/host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: nbx-template <file>\n";
    return 1;
  }
  CDocumentModelHost host;
  ScopedModelHost scope(host);
  if (!WriteNewConfigurationTemplate(argv[1])) {
    std::cerr << "nbx-template: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
