#include "connection/oauth_catalog.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace vyr::connection {
namespace {

TEST(OAuthCatalog, LookUpByServiceName) {
  EXPECT_EQ(oauth_catalog().size(), 24u);
  EXPECT_EQ(catalog_service_names().front(), "atlassian");
  EXPECT_EQ(catalog_service_names().back(), "x");
  for (const char* name : {"github", "GitHub", "  github \t"}) {
    ASSERT_NE(find_catalog_service(name), nullptr) << name;
    EXPECT_EQ(find_catalog_service(name)->display_name, "GitHub");
  }
  EXPECT_EQ(find_catalog_service("gitlabs"), nullptr);
  EXPECT_EQ(find_catalog_service(""), nullptr);
  for (const auto& row : oauth_catalog()) {
    EXPECT_TRUE(row.authorization_url.starts_with("https://")) << row.service;
    EXPECT_TRUE(row.token_url.starts_with("https://")) << row.service;
    EXPECT_TRUE(row.client_registration_url.starts_with("https://")) << row.service;
    EXPECT_TRUE(row.token_endpoint_auth_method == "client_secret_basic" ||
                row.token_endpoint_auth_method == "client_secret_post")
        << row.service;
  }
}

TEST(OAuthCatalog, TextListing) {
  TestTerminal term;
  print_catalog(term.terminal, false);
  const std::string out = term.out.str();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    auto end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 25u);
  // Columns of 11 and 12; the scopes column as wide as its longest text (Google's).
  const std::string google_scopes = "openid https://www.googleapis.com/auth/userinfo.email";
  EXPECT_EQ(lines[0], "SERVICE      NAME          DEFAULT SCOPES" + std::string(google_scopes.size() - 14, ' ') +
                          "  REGISTER AT");
  EXPECT_EQ(lines[3], "box          Box           \xE2\x80\x94" + std::string(google_scopes.size() - 1, ' ') +
                          "  https://app.box.com/developers/console");
  EXPECT_EQ(lines[13].substr(0, 27), "huggingface  Hugging Face  ");
  for (const auto& line : lines) EXPECT_EQ(line.find('\t'), std::string::npos);
}

TEST(OAuthCatalog, JsonListing) {
  TestTerminal term;
  print_catalog(term.terminal, true);
  const std::string out = term.out.str();
  ASSERT_TRUE(out.ends_with("]\n"));
  EXPECT_NE(out.find("\n  {\n    \"service\": \"atlassian\","), std::string::npos) << out.substr(0, 200);
  Json rows = Json::parse(out);
  ASSERT_EQ(rows.size(), 24u);
  const Json& notion = rows[15];
  EXPECT_EQ(notion["service"], "notion-api");
  EXPECT_EQ(notion["authorization_params"].dump(), R"({"owner":"user"})");
  EXPECT_EQ(notion["default_scopes"], Json::array());
  std::vector<std::string> keys;
  for (const auto& item : notion.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"service", "display_name", "authorization_url", "token_url",
                                            "token_endpoint_auth_method", "authorization_params", "default_scopes",
                                            "client_registration_url"}));
  EXPECT_EQ(rows[10]["authorization_params"].dump(), R"({"access_type":"offline","prompt":"consent"})");
}

}  // namespace
}  // namespace vyr::connection
