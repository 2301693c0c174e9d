// The fixture of the ZKIMSDI3 tests: the IMS kit's run time per case with ZKIMSDI3 found along
// the IMS modules' directory, the stand-in of the database I/O module first on COBPATH, and the
// case's work directory as the working directory, so that libraries are short relative
// directories ("L03/") and library 1 without a setting finds the bare "DBDGEN2.DAT" there. Each
// case ends with a CLOS, which closes whatever the module left open.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "dbdlib.h"
#include "imsfixture.h"

namespace di3test {

inline constexpr size_t kArea = 256;

class Di3Test : public imstest::ImsTest {
 protected:
  std::vector<std::string> system_standins() const override { return {"ZKIMSIOM"}; }

  void SetUp() override {
    ImsTest::SetUp();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }

  void TearDown() override {
    run("CLOS");
    EXPECT_EQ(chdir(home_.c_str()), 0);
    ImsTest::TearDown();
  }

  // CALL "ZKIMSDI3" USING function (4 characters, 6 for SLIB), status, area; answers the status.
  // The function item as the module left it is in function_.
  std::string run(const std::string& function, std::string& area) {
    function_ = function;
    char status[2] = {'?', '?'};
    call("ZKIMSDI3", {function_.data(), status, area.data()});
    return {status, 2};
  }
  std::string run(const std::string& function) {
    std::string area(kArea, ' ');
    return run(function, area);
  }
  // A call whose area starts with text (a key, a DBD name, a library number).
  std::string run_with(const std::string& function, const std::string& text, std::string* out = nullptr) {
    std::string area(kArea, ' ');
    area.replace(0, text.size(), text);
    const std::string status = run(function, area);
    if (out) *out = area;
    return status;
  }

  // Library n's setting (DBX42SET's IMSLIBnn answer).
  static void setting(int n, const std::string& value) {
    ims_setting_put("DBX42SET", key(n).c_str(), value.data(), value.size());
  }
  static std::string key(int n) {
    return "IMSLIB" + std::string(1, static_cast<char>('0' + n / 10)) +
           static_cast<char>('0' + n % 10);
  }
  // Library n in directory "Lnn/", its setting, and its DBDGEN2.DAT holding records.
  static void library(int n, const std::vector<std::string>& records) {
    const std::string dir = "L" + key(n).substr(6);
    dbdlib::write(dir, records);
    setting(n, dir + "/");
  }

  // The request words of DBX42SET's calls, in order.
  static std::vector<std::string> settings_asked() {
    std::vector<std::string> out;
    for (size_t c : calls_of("DBX42SET")) out.push_back(item(c, 0));
    return out;
  }

  std::string function_;
  std::string home_;
};

}  // namespace di3test
