// The viewer's server sending frames to a loopback client the way the page
// asks for them: one frame of a 1,000,000-vertex cache at a time, as a
// byte range of the file of frames, over one kept connection; alone, and
// beside 200 clients that hold connections in the middle of their heads.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "viewer/server.h"
#include "viewer/site.h"

namespace {

constexpr int kFrames = 10;

void BM_ViewerServeFrames(benchmark::State& state) {
  const std::size_t frameBytes = static_cast<std::size_t>(state.range(0)) * 12;
  std::vector<float> points(frameBytes / 4 * kFrames);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = static_cast<float>(i % 1000) * 1e-3f;
  skerrow::viewer::Site site;
  site.add("frames/0.bin",
           std::string(reinterpret_cast<const char*>(points.data()), points.size() * 4));
  skerrow::viewer::Server server(site);
  std::string error;
  if (!server.bind(0, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::thread serving([&server] { server.serve(); });
  std::vector<int> slow;
  for (int i = 0; i < state.range(1); ++i) {
    const int fd = connectTo("127.0.0.1", server.port());
    if (fd >= 0 && send(fd, "GET / HTTP/1.1\r\nX-", 19, MSG_NOSIGNAL) == 19) slow.push_back(fd);
  }
  {
    HttpConnection connection(server.port());
    const std::string target = "/" + server.token() + "/frames/0.bin";
    std::size_t frame = 0;
    for (auto _ : state) {
      const std::size_t first = frame * frameBytes;
      const HttpAnswer answer =
          connection.request("GET", target,
                             "Range: bytes=" + std::to_string(first) + "-" +
                                 std::to_string(first + frameBytes - 1) + "\r\n",
                             /*keepBody=*/false);
      if (answer.status != 206 || answer.bodyBytes != frameBytes) {
        state.SkipWithError("the server did not send the frame");
        break;
      }
      frame = (frame + 1) % kFrames;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["slow clients"] = static_cast<double>(slow.size());
  for (int fd : slow) close(fd);
  server.stop();
  serving.join();
}
BENCHMARK(BM_ViewerServeFrames)
    ->Name("viewer/serve_frames")
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ViewerServeFrames)
    ->Name("viewer/serve_frames_beside_slow_clients")
    ->Args({1000000, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
