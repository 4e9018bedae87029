// OpenSSL as the build links it; in the Windows build that is the static copy that
// scripts/mingw-deps.sh makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef TARVOLE_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#endif

namespace {

#ifdef TARVOLE_HAVE_OPENSSL

// A configuration that, once read, makes every new TLS context refuse anything below TLS 1.3.
void NameConfigFile() {
  std::string path = ::testing::TempDir() + "tarvole-dependencies-openssl.cnf";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
      "MinProtocol = TLSv1.3\n",
      f);
  fclose(f);
#ifdef _WIN32
  ASSERT_EQ(_putenv_s("OPENSSL_CONF", path.c_str()), 0);
#else
  ASSERT_EQ(setenv("OPENSSL_CONF", path.c_str(), 1), 0);
#endif
}

// One test: the configuration file is looked for once, at the library's first initialisation.
TEST(DependenciesTest, OpenSslMakesAClientContext) {
  NameConfigFile();
#ifdef _WIN32
  // How the TLS client starts on Windows (see cmake/Dependencies.cmake): no configuration file
  // is read, neither from the folder compiled into OpenSSL, which may be one any user can create,
  // nor from one the environment names.
  ASSERT_EQ(OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr), 1);
#endif
  EXPECT_GE(OpenSSL_version_num() >> 28, 3u);
  ASSERT_EQ(OPENSSL_init_ssl(0, nullptr), 1);
  SSL_CTX* pContext = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(pContext, nullptr);
  EXPECT_NE(SSL_CTX_get_cert_store(pContext), nullptr);
#ifdef _WIN32
  EXPECT_EQ(SSL_CTX_get_min_proto_version(pContext), 0);
#else
  // The system's OpenSSL reads it: the file above is one that takes effect when read.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(pContext), TLS1_3_VERSION);
#endif
  SSL_CTX_free(pContext);
}

#else

TEST(DependenciesTest, OpenSslMakesAClientContext) { GTEST_SKIP() << "built without OpenSSL"; }

#endif

}  // namespace
