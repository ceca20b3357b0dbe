/*
 * Computes SHA-256 through libcrypto's EVP digest functions; each Sha256 owns one digest context
 * inside its Context, which frees it when the object goes.
 */
#include "util/sha256.hpp"

#include "util/error.hpp"
#include "util/libcrypto.hpp"

namespace vyr {

struct Sha256::Context {
  // The reference is kept so that the destructor can reach md_ctx_free.
  const LibCrypto& crypto = libcrypto();
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { crypto.md_ctx_free(ctx); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
  const LibCrypto& crypto = m_context->crypto;
  m_context->ctx = crypto.md_ctx_new();
  // If this throws, the already built m_context still frees ctx.
  if (!m_context->ctx || crypto.digest_init_ex(m_context->ctx, crypto.sha256(), nullptr) != 1) {
    throw error_msg("failed to start a SHA-256 digest");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (m_context->crypto.digest_update(m_context->ctx, bytes.data(), bytes.size()) != 1) throw error_msg("failed to update a SHA-256 digest");
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // A digest length other than 32 counts as a failure, like a failing call.
  if (m_context->crypto.digest_final_ex(m_context->ctx, out.data(), &length) != 1 || length != out.size()) {
    throw error_msg("failed to finish a SHA-256 digest");
  }
  return out;
}

std::string Sha256::finish_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : finish()) {
    // The high nibble comes first, so 0xA5 becomes "a5".
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

}  // namespace vyr
