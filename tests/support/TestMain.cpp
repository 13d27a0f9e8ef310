// The quiet test main: the tests are hosts, so they set up glog. Messages reach
// the tests' sinks only: no log files, nothing on stderr below FATAL.
#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    for (google::LogSeverity severity :
         {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
        google::SetLogDestination(severity, "");
    }
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    google::ShutdownGoogleLogging();
    return result;
}
