// A test-only program that makes the source archive of a build directory exactly as `vyr
// deploy` does, for bench/deploy-archive: it times the archive step alone, without a platform.
// Prints the archive's size in bytes; with OUT, also copies the archive there.
//
//   vyr_source_archive BUILD_DIR [OUT]
#include <fcntl.h>
#include <sys/sendfile.h>

#include <iostream>

#include "deploy/artefact.hpp"
#include "util/error.hpp"
#include "util/temp_file.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vyr_source_archive BUILD_DIR [OUT]\n";
    return 2;
  }
  try {
    auto archive = vyr::deploy::build_source_archive(argv[1], vyr::temp_dir_of(vyr::Environment::from_process()));
    if (argc == 3) {
      vyr::UniqueFd out(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      off_t offset = 0;
      while (out && offset < static_cast<off_t>(archive.size)) {
        if (::sendfile(out.get(), archive.file.get(), &offset, archive.size - offset) <= 0) break;
      }
      if (!out || offset != static_cast<off_t>(archive.size)) throw vyr::error_msg("failed to copy the archive");
    }
    std::cout << archive.size << "\n";
  } catch (const vyr::Error& e) {
    std::cerr << "error: " << e.chain_text() << "\n";
    return 1;
  }
  return 0;
}
