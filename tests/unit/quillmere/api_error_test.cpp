/*
 * Checks how api_error_from_body turns an HTTP status and a response body into an Error whose
 * chain_text ends in " (HTTP <status>)", and how classify_error_chain assigns an ErrorCategory.
 * The detail comes from the body's "detail" member when the body has one. When the detail is shown
 * it is cut to a bounded length, control bytes are escaped and registered secrets are masked. The
 * ApiError still keeps the whole detail. encode_path_segment and uuid_path_segment are checked as
 * the guards that stop an id from changing the shape of a request path.
 */
#include "quillmere/api_error.hpp"

#include <gtest/gtest.h>

#include "quillmere/path_segment.hpp"
#include "util/server_text.hpp"

namespace vyr::quillmere {
namespace {

TEST(ApiError, DetailDecoding) {
  struct Case {
    std::string body;
    std::string detail;  // as the error shows it, before " (HTTP 500)"
  };
  // The order of the cases follows the decoding rules. A body that is not JSON is shown as it
  // stands. A string detail is unwrapped. An object detail is shown by its "message" when it has
  // one, and otherwise as compact JSON. A scalar detail is shown as JSON. A body without a
  // "detail" member is kept raw.
  const Case cases[] = {
      {"", "the server sent no detail"},
      {"upstream timed out", "upstream timed out"},
      {R"({"detail":"Deployment not found"})", "Deployment not found"},
      {R"({"detail":{"message":"Quota exceeded","code":7}})", "Quota exceeded"},
      {R"({"detail":{"code":7,"reason":"x"}})", R"({"code":7,"reason":"x"})"},
      {R"({"detail":null})", "null"},
      {R"({"detail":42})", "42"},
      {R"({"error":"no detail member"})", R"({"error":"no detail member"})"},
      {R"(["detail"])", R"(["detail"])"},
      // Validation items: leading body/query dropped, numbers kept, other elements skipped.
      {R"({"detail":[{"type":"missing","loc":["body","config","name"]},)"
       R"({"type":"greater_than","loc":["query","limit"],"msg":"must be positive"}]})",
       "Missing required field 'config.name'; Invalid value for 'limit': must be positive"},
      {R"({"detail":[{"type":"value_error.missing","loc":["body"]}]})", "Missing a required field"},
      {R"({"detail":[{"loc":["body","items",0,null,"id"],"msg":"bad id"}]})", "Invalid value for 'items.0.id': bad id"},
      {R"({"detail":[{"loc":"config","msg":"no list"},{"msg":"plain"}]})", "no list; plain"},
      {R"({"detail":[{"loc":["body","a","body"],"msg":"m"}]})", "Invalid value for 'a.body': m"},
      // Items that give nothing leave the raw body as the detail.
      {R"({"detail":[{"type":"other","loc":["x"]},"text"]})", R"({"detail":[{"type":"other","loc":["x"]},"text"]})"},
      // Server text never drives the terminal.
      {"\x1b]0;title\x07oops\r", "\\x1b]0;title\\x07oops\\x0d"},
      // A byte that is not UTF-8 costs that character, not the detail.
      {"{\"detail\":\"bad \xff byte\"}", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    Error e = api_error_from_body(500, c.body);
    // Streaming c.body names the failing case, since every case shares this one assertion.
    EXPECT_EQ(e.chain_text(), c.detail + " (HTTP 500)") << c.body;
  }
}

TEST(ApiError, ShowsABoundedDetailWithoutTheRunsSecrets) {
  // register_secret fills a registry that outlives this test, so the test ends with
  // forget_registered_secrets.
  register_secret("qm_key_0123456789");
  // 5 << 20 is 5,242,880 'x' bytes. The shown text keeps the first 512 and adds an ellipsis.
  Error huge = api_error_from_body(500, R"({"detail":")" + std::string(5 << 20, 'x') + R"("})");
  EXPECT_EQ(huge.chain_text(), std::string(512, 'x') + "… (HTTP 500)");
  // The detail itself stays whole for the code that reads it.
  EXPECT_EQ(huge.find<ApiError>()->detail().size(), std::size_t{5} << 20);

  // The secret is masked inside the detail itself, with the text around it kept.
  Error echoed = api_error_from_body(401, R"({"detail":"key qm_key_0123456789 is revoked"})");
  EXPECT_EQ(echoed.chain_text(), "key [REDACTED] is revoked (HTTP 401)");
  // A secret learnt after the error was made is withheld too: the text is made when shown.
  Error later = api_error_from_body(400, "token tok_abcdef123456 rejected");
  register_secret("tok_abcdef123456");
  EXPECT_EQ(later.chain_text(), "token [REDACTED] rejected (HTTP 400)");
  // This clears the registry so the two secrets do not mask text in later tests.
  forget_registered_secrets();
}

TEST(ApiError, StatusDecidesTheCategoryUnlessAnOuterCauseDoes) {
  // The status decides the category even after context() wraps the error in an outer message.
  EXPECT_EQ(classify_error_chain(api_error(401, "x").context("GET /a request failed")), ErrorCategory::Authentication);
  EXPECT_EQ(classify_error_chain(api_error(403, "x")), ErrorCategory::Permission);
  EXPECT_EQ(classify_error_chain(api_error(404, "x")), ErrorCategory::Remote);
  EXPECT_EQ(classify_error_chain(api_error(500, "x")), ErrorCategory::Remote);
  // The inner 401 alone would give Authentication. The categorized_error thrown while that 401 is
  // being handled carries UserInput, and its category is the one classify_error_chain returns.
  try {
    try {
      throw api_error(401, "bad key");
    } catch (const Error&) {
      throw categorized_error(ErrorCategory::UserInput, "pass --workspace-id");
    }
  } catch (const Error& e) {
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput);
  }
}

TEST(PathSegment, EscapesEveryByteButTheKeptOnes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only ASCII letters, digits, '-', '.' and '_' pass unchanged. '~' and '%' are escaped, hex
  // digits are upper case, and each byte of a multi-byte UTF-8 character is escaped on its own, so
  // "é" becomes two escapes.
  const Case cases[] = {
      {"", ""},
      {"Abc-09._z", "Abc-09._z"},
      {"a b", "a%20b"},
      {"~", "%7E"},
      {"../x", "..%2Fx"},
      {"a/b?c#d%", "a%2Fb%3Fc%23d%25"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
  // percent_encode_byte applies the same rule to one byte, returning a kept byte as itself.
  EXPECT_EQ(percent_encode_byte('/'), "%2F");
  EXPECT_EQ(percent_encode_byte('a'), "a");
}

TEST(PathSegment, SealwickIdsMustBeUuids) {
  EXPECT_EQ(uuid_path_segment("0b9a6c3e-61b1-4a53-9d2e-5f0c7e8a1b2c"), "0b9a6c3e-61b1-4a53-9d2e-5f0c7e8a1b2c");
  // Other spellings of a UUID go out in the one form.
  EXPECT_EQ(uuid_path_segment("{0B9A6C3E-61B1-4A53-9D2E-5F0C7E8A1B2C}"), "0b9a6c3e-61b1-4a53-9d2e-5f0c7e8a1b2c");
  // The last id has one hex digit too few in its final group (11 instead of 12), so only its
  // length is wrong.
  for (const char* id : {"../x", "", "..", "invalid", "0b9a6c3e-61b1-4a53-9d2e-5f0c7e8a1b2"}) {
    try {
      uuid_path_segment(id);
      // This is reached only if no Error was thrown; the id names the case.
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(),
                "Sealwick id '" + std::string(id) + "' is not a UUID, so vyr will not put it into a request path");
      // A bad id is classed as Remote, the same category as a 404 from the server.
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::Remote);
    }
  }
}

}  // namespace
}  // namespace vyr::quillmere
