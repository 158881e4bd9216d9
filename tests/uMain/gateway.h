// One request through the real frame and web module, with doubles for the
// environment, standard I/O, the files, the error log and the serial layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "cgi/application.h"
#include "tests/support/comm_recording.h"
#include "tests/support/host_doubles.h"
#include "uMain/uMain.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;
using testsupport::RecordingComm;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline const std::string kTemplate = "<p><!#SENDMSG></p>";

// The program's folder, in the memory file system.
class ProgramFolder {
 public:
  explicit ProgramFolder(testsupport::MemoryFileSystem& files) : files_(files) {}
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    files_.files[*this / name] = bytes;
    return *this / name;
  }
  std::string Read(const std::string& name) const {
    const auto it = files_.files.find(*this / name);
    return it == files_.files.end() ? "<absent>" : it->second;
  }
  bool Exists(const std::string& name) const { return files_.files.count(*this / name) != 0; }
  void Remove(const std::string& name) const { files_.files.erase(*this / name); }

 private:
  testsupport::MemoryFileSystem& files_;
  const std::string path_ = "/srv/cgi-bin";
};

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("corvane.html", kTemplate);
    dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n");
  }

  std::string Request(const std::string& method, const std::string& query, const std::string& body) {
    env_.vars = {{"REQUEST_METHOD", method},
                 {"QUERY_STRING", query},
                 {"CONTENT_LENGTH", std::to_string(body.size())},
                 {"SERVER_PROTOCOL", "HTTP/1.1"}};
    env_.vars.insert(headers_.begin(), headers_.end());
    io_.input = body;
    io_.position = 0;
    app_ = std::make_unique<TCGIApplication>(host_);
    app_->CreateForm<TwmMain>();
    app_->Run();
    return io_.Output().substr(io_.Output().find("Content:\r\n\r\n") + 12);
  }
  std::string Post(const std::string& body) { return Request("POST", "", body); }
  TwmMain& Module() { return *static_cast<TwmMain*>(app_->Module()); }
  // A new serial layer for the next request of a table.
  void Fresh() {
    comm_ = std::make_unique<RecordingComm>();
    host_.comm = comm_.get();
    log_.beeps.clear();
    io_.writes.clear();
  }
  // The end of the process: the module goes, and with it the port.
  void End() { app_.reset(); }

  std::size_t CallIndex(const std::string& call) {
    const auto calls = comm_->Calls();
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
  }

  // Further CGI variables for every request, such as request headers.
  std::map<std::string, std::string> headers_;
  testsupport::MemoryFileSystem files_;
  ProgramFolder dir_{files_};
  testsupport::MemoryEnvironment env_;
  testsupport::MemoryIo io_;
  testsupport::RecordingLog log_;
  std::unique_ptr<RecordingComm> comm_ = std::make_unique<RecordingComm>();
  platform::Host host_{env_, io_, files_, log_, [this] { return dir_ / "corvane"; }, comm_.get()};
  std::unique_ptr<TCGIApplication> app_;
};

}  // namespace testsupport
