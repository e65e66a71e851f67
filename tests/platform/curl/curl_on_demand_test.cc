// libcurl stays unmapped until the first call, and then every kind of argument reaches it intact.
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool CurlIsMapped() {
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class CurlOnDemandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora_curl_on_demand_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "body.txt";
    std::ofstream(file_, std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string FileUrl() const { return "file://" + file_.string(); }

  fs::path dir_;
  fs::path file_;
};

// Each case is a process of its own under ctest, and this one comes first in a plain run.
TEST_F(CurlOnDemandTest, MappedOnlyAfterTheFirstCall) {
  EXPECT_FALSE(CurlIsMapped());
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  EXPECT_TRUE(CurlIsMapped());
  curl_global_cleanup();
}

// One transfer that depends on a value of each argument kind: a string (URL), a data pointer, a
// function pointer, a long and a 64-bit size; information read back through both pointer kinds.
TEST_F(CurlOnDemandTest, EveryArgumentKindIsForwarded) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  const std::string url = FileUrl();
  ASSERT_EQ(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), CURLE_OK);
  ASSERT_EQ(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(body, "0123456789");
  curl_off_t downloaded = -1;
  ASSERT_EQ(curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
  EXPECT_EQ(downloaded, 10);
  char* effective = nullptr;
  ASSERT_EQ(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
  EXPECT_EQ(std::string(effective), url);

  // A 64-bit offset: the transfer starts where it says, so the value arrived whole.
  body.clear();
  ASSERT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(4)), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(body, "456789");
  EXPECT_STRNE(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), "");
  curl_easy_cleanup(curl);
}

TEST_F(CurlOnDemandTest, MultiHandleAndListsAreForwarded) {
  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 2L), CURLM_OK);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  const std::string url = FileUrl();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  ASSERT_NE(headers, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  ASSERT_EQ(curl_multi_add_handle(multi, curl), CURLM_OK);
  int running = 1;
  CURLcode result = CURLE_FAILED_INIT;
  while (running > 0) {
    ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
    if (running > 0) {
      ASSERT_EQ(curl_multi_poll(multi, nullptr, 0, 1000, nullptr), CURLM_OK);
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  EXPECT_EQ(result, CURLE_OK);
  EXPECT_EQ(body, "0123456789");
  EXPECT_EQ(curl_multi_remove_handle(multi, curl), CURLM_OK);
  EXPECT_EQ(curl_multi_wakeup(multi), CURLM_OK);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
  EXPECT_STRNE(curl_multi_strerror(CURLM_BAD_HANDLE), "");
  EXPECT_EQ(curl_getdate("Sun, 06 Nov 1994 08:49:37 GMT", nullptr), 784111777);
}

}  // namespace
