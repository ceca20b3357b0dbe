#include "util/libcrypto.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr {
namespace {

// Loading fails with one clear error naming what is missing, never a crash on a null function.
TEST(LibCrypto, LoadFailuresSayWhatIsMissing) {
  struct Case {
    const char* file;
    const char* expected_in_message;
  };
  for (const Case& c : {Case{"libvyr-no-such-library.so.3", "libvyr-no-such-library.so.3"},
                        // A library that loads but lacks the functions.
                        Case{"libm.so.6", "EVP_MD_CTX_new"}}) {
    try {
      load_libcrypto(c.file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("failed to load libcrypto: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.expected_in_message), std::string::npos) << message;
    }
  }
}

TEST(LibCrypto, ResolvesEveryFunctionFromTheSystemLibrary) {
  const LibCrypto& crypto = libcrypto();
  EXPECT_EQ(&crypto, &libcrypto());
  EXPECT_NE(crypto.sha256(), nullptr);
  unsigned char bytes[8] = {};
  EXPECT_EQ(crypto.rand_bytes(bytes, sizeof bytes), 1);
  // The error queue is the thread's: earlier tests of this process may have left entries there.
  crypto.err_clear_error();
  EXPECT_EQ(crypto.err_get_error(), 0u);
}

}  // namespace
}  // namespace vyr
