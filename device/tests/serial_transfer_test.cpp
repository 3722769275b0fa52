// TSerialPort's data transfer against a peer playing the device on a pty's
// master side. Runs inside the test sandbox (private devpts).
#include "device/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/pty.h"

using namespace std::chrono_literals;
using qjv_testing::Pty;

namespace {

constexpr auto Deadline = 20s;

// Each test gets a fresh pty and a TSerialPort connected to its slave side. The test plays the
// device through pty_'s master side. peer_ is for bytes that must arrive while the port is blocked
// in a call.
class SerialTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // /dev/ptmx linking to pts/ptmx shows that devpts is private. A failed ASSERT in SetUp ends
    // the test before anything is connected.
    ASSERT_EQ(std::filesystem::read_symlink("/dev/ptmx", ec), "pts/ptmx") << "run this test through testing/sandbox";
    // Set before Connect, the call that connects the port.
    port_.LinuxLock = false;
    port_.Connect(pty_.slave_path());
    // Connect has no result to check: failures land in Last_Error, and Last_Error_Text is printed
    // with the assertion.
    ASSERT_EQ(port_.Last_Error, 0) << port_.Last_Error_Text;
    // A pty has no real line speed, so 9600 does not pace any transfer here. The call is checked
    // the same way as Connect.
    port_.Configure_Line(9600, 8, 'N', 0, false, false);
    ASSERT_EQ(port_.Last_Error, 0) << port_.Last_Error_Text;
  }
  void TearDown() override {
    // A std::thread that is still joinable when destroyed calls std::terminate. Tests that never
    // joined their Trickle peer rely on this join.
    if (peer_.joinable()) peer_.join();
    // Hooks set by a test capture its locals; the port reports its closing
    // from the fixture's destructor, after those are gone.
    port_.OnStatus = nullptr;
  }
  // Waits until the port sees `count` bytes in the driver's queue.
  void Await_Waiting(int32_t count) {
    // Polls every 5 ms until the driver's queue holds count bytes or Deadline passes. The final
    // ASSERT needs exact equality, so surplus bytes fail too.
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (port_.Bytes_Waiting() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(port_.Bytes_Waiting(), count);
  }
  // Sends the bytes one at a time with a pause before each.
  void Trickle(std::string bytes, std::chrono::milliseconds pause) {
    // bytes is captured by value, so the caller's string may go away. peer_ must be joined before
    // the next Trickle, because assigning to a joinable std::thread terminates.
    peer_ = std::thread([this, bytes, pause] {
      for (char c : bytes) {
        // The pause comes before each byte, so "12345678" at 150 ms takes at least 8 × 150 = 1200
        // ms.
        std::this_thread::sleep_for(pause);
        pty_.write(std::string(1, c));
      }
    });
  }

  // Declared before port_, so it is built first and destroyed after it. The port therefore closes
  // while both pty sides still exist.
  Pty pty_;
  TSerialPort port_;
  std::thread peer_;
};

TEST_F(SerialTransferTest, SendAndReceiveReportCounts) {
  std::vector<std::pair<THookSerialReason, std::string>> events;
  // The hook reports every send and receive, with its byte count as decimal text.
  port_.OnStatus = [&](TSerialPort* sender, THookSerialReason r, const std::string& v) {
    EXPECT_EQ(sender, &port_);
    events.emplace_back(r, v);
  };
  EXPECT_EQ(port_.Send_Data("\x0f\x0e", 2), 2);
  EXPECT_EQ(pty_.read(2, Deadline), "\x0f\x0e");
  // An empty send still reports a count, "0".
  port_.Send_Text("");
  pty_.write("\x01\x02\x03");
  Await_Waiting(3);
  uint8_t buf[8] = {};
  // Recv_Data takes only what is queued. Asked for 8 bytes with 3 waiting, it returns 3 without
  // waiting.
  EXPECT_EQ(port_.Recv_Data(buf, 8), 3);
  EXPECT_EQ(buf[2], 3);
  using E = std::pair<THookSerialReason, std::string>;
  EXPECT_EQ(events, (std::vector<E>{{HR_WriteCount, "2"}, {HR_WriteCount, "0"}, {HR_ReadCount, "3"}}));
}

TEST_F(SerialTransferTest, ClosedObjectAnswersNothing) {
  // A default object that was never connected, separate from the fixture's port.
  TSerialPort closed;
  int reports = 0;
  closed.OnStatus = [&](TSerialPort*, THookSerialReason, const std::string&) { ++reports; };
  EXPECT_EQ(closed.Bytes_Waiting(), 0);
  // Bytes_Waiting sets its own code, not the 9994 that the transfer calls give.
  EXPECT_EQ(closed.Last_Error, 9);
  EXPECT_EQ(closed.Send_Data("x", 1), 0);
  EXPECT_EQ(closed.Last_Error, 9994);
  EXPECT_EQ(closed.Last_Error_Text, "Instance not yet connected");
  uint8_t b;
  EXPECT_EQ(closed.Recv_Data(&b, 1), 0);
  EXPECT_EQ(closed.Recv_Data_Timed(&b, 1, 100), 0);
  EXPECT_EQ(closed.Recv_Line(100), "");
  EXPECT_EQ(closed.Last_Error, 9994);
  // With no descriptor, even an unlimited wait returns false at once.
  EXPECT_FALSE(closed.Wait_Readable(-1)) << "no descriptor: no endless wait";
  EXPECT_EQ(closed.Last_Error, 9);
  // Failed calls on an unconnected object report nothing through OnStatus.
  EXPECT_EQ(reports, 0);
}

TEST_F(SerialTransferTest, TimedReadKeepsTheSurplusInLineBuffer) {
  pty_.write("abcdef");
  Await_Waiting(6);
  char buf[4];
  // Recv_Data_Timed reads all six queued bytes and hands out four. The other two stay in
  // LineBuffer.
  EXPECT_EQ(port_.Recv_Data_Timed(buf, 4, 500), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(port_.LineBuffer, "ef");
  // The total counts LineBuffer plus the driver's queue, which is empty here: 2 + 0.
  EXPECT_EQ(port_.Bytes_Waiting_Total(), 2);
  pty_.write("gh");
  // Bytes_Waiting counts only the driver's queue. It sees 2 here although LineBuffer also holds
  // "ef".
  Await_Waiting(2);
  EXPECT_EQ(port_.Recv_Data_Timed(buf, 4, 500), 4);
  EXPECT_EQ(std::string(buf, 4), "efgh") << "the kept bytes come first";
  EXPECT_EQ(port_.Last_Error, 0);
}

TEST_F(SerialTransferTest, TimedReadTimeouts) {
  char buf[4];
  // With nothing arriving, the read ends after 200 ms with 0 bytes and the timeout code.
  EXPECT_EQ(port_.Recv_Data_Timed(buf, 4, 200), 0);
  EXPECT_EQ(port_.Last_Error, 9997);
  EXPECT_EQ(port_.Last_Error_Text, "Timeout during operation");
  pty_.write("xy");
  Await_Waiting(2);
  // A partial read returns the bytes it got, 2 of 4, and still reports a timeout.
  EXPECT_EQ(port_.Recv_Data_Timed(buf, 4, 200), 2);
  EXPECT_EQ(port_.Last_Error, 9997);
  EXPECT_EQ(std::string(buf, 2), "xy");
  // Nothing is queued any more, so the text read times out and yields an empty string.
  EXPECT_EQ(port_.Recv_Text_Timed(4, 200), "") << "a short text read is dropped";
}

// Bytes every 150 ms against a 500 ms timeout: per gap it is met (with room for
// a loaded machine), in total it cannot be (eight bytes take at least 1200 ms).
TEST_F(SerialTransferTest, InterPacketTimeoutLimitsEachGapOrTheWholeCall) {
  // With per_gap true, the 500 ms restarts at every byte, and each 150 ms gap fits. With per_gap
  // false, 500 ms covers the whole call, which needs at least 1200 ms.
  for (bool per_gap : {true, false}) {
    SCOPED_TRACE(per_gap);
    port_.InterPacketTimeout = per_gap;
    Trickle("12345678", 150ms);
    char buf[8];
    const int32_t got = port_.Recv_Data_Timed(buf, 8, 500);
    // Joined before the next round so that all eight bytes have been written.
    peer_.join();
    if (per_gap) {
      EXPECT_EQ(got, 8);
      EXPECT_EQ(port_.Last_Error, 0);
    } else {
      EXPECT_LT(got, 8);
      EXPECT_EQ(port_.Last_Error, 9997);
    }
    // Drains both sides, so the per_gap=false round's unread bytes cannot reach the next round.
    pty_.read_available();
    port_.Discard_Buffers();
  }
}

TEST_F(SerialTransferTest, RecvLineWithAndWithoutLineEndConversion) {
  struct Case {
    bool convert;
    std::vector<std::string> arrivals;  // each handed over after the previous read
    std::vector<std::string> lines;
  } cases[] = {
      {true, {"abc\r", "\ndef\r\n"}, {"abc", "def"}},
      {true, {"one\ntwo\n\rthree\r\n"}, {"one", "two", "three"}},
      {true, {"\r\nx\r\n"}, {"", "x"}},
      {false, {"ab\rc\nd\r\n"}, {"ab\rc\nd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrivals[0]);
    // With conversion, \r, \n, \r\n and \n\r each end one line. Without it, only \r\n ends a line,
    // and a lone \r or \n stays in the text.
    port_.ConvertLineEnd = c.convert;
    size_t next = 0;
    for (const auto& want : c.lines) {
      // The next piece is written only once LineBuffer is empty. This way the split "abc\r" /
      // "\ndef\r\n" really arrives across two reads, and the \n that starts the second piece must
      // not yield an empty line.
      if (next < c.arrivals.size() && port_.LineBuffer.empty()) pty_.write(c.arrivals[next++]);
      EXPECT_EQ(port_.Recv_Line(5000), want);
      EXPECT_EQ(port_.Last_Error, 0);
    }
    // Every case consumes all it sent, leaving no surplus.
    EXPECT_EQ(port_.LineBuffer, "");
    // A CR or LF flag left from one case would swallow the first byte of the next case.
    port_.Pending_CR = port_.Pending_LF = false;
  }
}

TEST_F(SerialTransferTest, LineLongerThanMaxLineLength) {
  // Eleven bytes with no terminator exceed the limit of 10.
  port_.MaxLineLength = 10;
  pty_.write("0123456789A");
  Await_Waiting(11);
  // The oversized data is not thrown away: it stays in LineBuffer, and the call returns "" with
  // the length error.
  EXPECT_EQ(port_.Recv_Until(500, "\r\n"), "");
  EXPECT_EQ(port_.Last_Error, 9996);
  EXPECT_EQ(port_.Last_Error_Text, "Maximal buffer length exceeded");
  EXPECT_EQ(port_.LineBuffer, "0123456789A");

  // A complete line among too many bytes: Recv_Until hands it out, Recv_Line does not.
  port_.LineBuffer = "ab\r\n0123456789";
  // The complete line "ab" is handed out, but the 10-byte remainder still raises the length error.
  EXPECT_EQ(port_.Recv_Until(500, "\r\n"), "ab");
  EXPECT_EQ(port_.Last_Error, 9996);
  EXPECT_EQ(port_.LineBuffer, "0123456789");
}

TEST_F(SerialTransferTest, ByteAndIntegerReads) {
  pty_.write("\x01\x02\x03\x04Z");
  Await_Waiting(5);
  // Recv_Int32 reads little-endian: bytes 01 02 03 04 give 0x04030201.
  EXPECT_EQ(port_.Recv_Int32(500), 0x04030201);
  EXPECT_EQ(port_.Recv_One_Byte(500), 'Z');
  // A timed-out byte read returns 0, so only Last_Error tells a timeout from a received zero byte.
  EXPECT_EQ(port_.Recv_One_Byte(100), 0);
  EXPECT_EQ(port_.Last_Error, 9997);
}

// What the port sends comes back from the peer and must read as what was sent.
TEST_F(SerialTransferTest, CountedBlocksAndStreamsRoundTrip) {
  // 20000 bytes, so the stream goes out in more than one chunk. Its length 20000 = 0x4E20 shows on
  // the wire as 20 4e 00 00.
  const std::string big(20000, 'b');
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string wire;
    std::function<std::string()> receive;
    std::string payload;
  } cases[] = {
      {"int32", [&] { port_.Send_Int32(-2); }, std::string("\xfe\xff\xff\xff", 4),
       [&] { return std::to_string(port_.Recv_Int32(5000)); }, "-2"},
      {"counted block", [&] { port_.Send_Counted_Block("hello"); }, std::string("\x05\0\0\0hello", 9),
       [&] { return port_.Recv_Counted_Block(5000); }, "hello"},
      {"stream, little-endian", [&] {
         std::istringstream in("xxstream");
         // Sending starts from the stream's current position, so the count is 6, for "stream", not
         // 8.
         in.seekg(2);
         port_.Send_Stream_Counted(in);
       },
       std::string("\x06\0\0\0stream", 10),
       [&] {
         std::ostringstream out;
         port_.Recv_Stream_Counted(out, 5000);
         return out.str();
       },
       "stream"},
      {"stream, big-endian", [&] {
         std::istringstream in("12345");
         port_.Send_Stream_Counted_BE(in);
       },
       std::string("\0\0\0\x05" "12345", 9),
       [&] {
         std::ostringstream out;
         port_.Recv_Stream_Counted_BE(out, 5000);
         return out.str();
       },
       "12345"},
      {"stream of several chunks", [&] {
         std::istringstream in(big);
         port_.Send_Stream_Counted(in);
       },
       std::string("\x20\x4e\0\0", 4) + big,
       [&] {
         std::ostringstream out;
         port_.Recv_Stream_Counted(out, 5000);
         return out.str();
       },
       big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire;
    // The reader runs on its own thread. A large send can fill the pty and block until the master
    // side reads.
    std::thread reader([&] { wire = pty_.read(c.wire.size(), Deadline); });
    c.send();
    reader.join();
    ASSERT_EQ(port_.Last_Error, 0) << port_.Last_Error_Text;
    EXPECT_EQ(wire, c.wire);
    // The wire bytes are written back from a thread, because the receive must already be reading
    // while a large write blocks.
    std::thread writer([&] { pty_.write(wire); });
    EXPECT_EQ(c.receive(), c.payload);
    writer.join();
    EXPECT_EQ(port_.Last_Error, 0) << port_.Last_Error_Text;
  }
}

TEST_F(SerialTransferTest, StreamUntilErrorGathersUntilTheLineGoesQuiet) {
  pty_.write("first ");
  // "first " is already queued before the trickle starts, and the trickle's bytes follow 20 ms
  // apart, well inside the 1000 ms timeout.
  Trickle("second", 20ms);
  std::ostringstream out;
  port_.Recv_Stream_Until_Error(out, 1000);
  EXPECT_EQ(out.str(), "first second");
  // The call ends only when 1000 ms pass with no byte, so the timeout code is its normal ending.
  EXPECT_EQ(port_.Last_Error, 9997);
}

TEST_F(SerialTransferTest, ModemCommandsAgainstAScriptedModem) {
  struct Case {
    bool dial;
    std::string command, reply, result;
    bool success;
    int32_t error;
  } cases[] = {
      {false, "AT", "AT\r\nOK\r\n", "OK\r\n", true, 0},
      {false, "ATZ", "ATZ\r\r\nERROR\r\n", "\r\nERROR\r\n", false, 0},
      {false, "ATI", "ATI\r\nKelm\r\n", "Kelm\r\n\r\n", false, 9997},  // no final word
      {true, "ATD1", "ATD1\r\nCONNECT 9600\r\n", "CONNECT 9600\r\n", true, 0},
      {true, "ATD2", "ATD2\r\nBUSY\r\n", "BUSY\r\n", false, 0},
  };
  // Each case must arrive within the modem timeout.
  port_.AtTimeout = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The scripted modem answers only if it receives exactly the command followed by \r. Otherwise
    // the port gets no reply and times out.
    peer_ = std::thread([&] {
      if (pty_.read_until("\r", Deadline) == c.command + "\r") pty_.write(c.reply);
    });
    // The value stays at 50 for every later case, so the non-dial cases must come first in the
    // table.
    if (c.dial) port_.AtTimeout = 50;  // 90 times that: 4.5 s
    const std::string got = c.dial ? port_.Modem_Connect(c.command) : port_.Modem_Command(c.command);
    peer_.join();
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(port_.At_Result, c.success);
    EXPECT_EQ(port_.Last_Error, c.error);
    // The modem calls change ConvertLineEnd while they work, and each case checks that it was put
    // back.
    EXPECT_FALSE(port_.ConvertLineEnd) << "restored";
    port_.Discard_Buffers();
  }
}

TEST_F(SerialTransferTest, ModemCommandRestoresLineEndsWhenAnErrorIsRaised) {
  // With RaiseExcept set, the timeout is thrown as ESerialPortError instead of only being
  // recorded. Nobody answers here, so the throw comes after 100 ms.
  port_.RaiseExcept = true;
  port_.AtTimeout = 100;
  EXPECT_THROW(port_.Modem_Command("AT"), ESerialPortError);
  EXPECT_FALSE(port_.ConvertLineEnd);
  EXPECT_FALSE(port_.At_Result);
}

TEST_F(SerialTransferTest, BandwidthLimitWaitsAndSaysSo) {
  std::vector<int> waits;
  port_.OnStatus = [&](TSerialPort*, THookSerialReason r, const std::string& v) {
    // HR_Wait reports the sleep in milliseconds as decimal text.
    if (r == HR_Wait) waits.push_back(std::stoi(v));
  };
  port_.Set_Bandwidth_Limit(100);  // 50 bytes take 500 ms
  EXPECT_EQ(port_.Max_Recv_Rate, 100);
  const std::string block(50, 'w');
  // The first block goes out at once and sets the tick before which the next send must wait. Only
  // the second block waits.
  port_.Send_Text(block);
  port_.Send_Text(block);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GT(waits[0], 0);
  EXPECT_LE(waits[0], 500);
  EXPECT_EQ(pty_.read(100, Deadline), block + block);

  // A target far behind the tick (left from before a wrap) is no reason to sleep
  // for weeks, whatever the tick's value.
  waits.clear();
  // The subtraction wraps in unsigned arithmetic, so the target lies behind the current tick for
  // any tick value, including small ones just after a wrap.
  port_.Next_Send_Tick = Serial_Util::Tick() - 0x10000000u;
  port_.Send_Text("z");
  EXPECT_TRUE(waits.empty());
}

TEST_F(SerialTransferTest, WaitsAndHangUp) {
  // A zero wait only polls. Finding nothing is not an error.
  EXPECT_FALSE(port_.Wait_Readable(0));
  EXPECT_EQ(port_.Last_Error, 0);
  EXPECT_TRUE(port_.Wait_Writable(0));
  Trickle("!", 100ms);
  // -1 waits without limit. The trickled byte ends the wait after about 100 ms.
  EXPECT_TRUE(port_.Wait_Readable(-1));
  port_.LineBuffer = "kept";
  // The buffered variant also counts LineBuffer, with no byte in the driver's queue.
  EXPECT_TRUE(port_.Wait_Readable_Buffered(0));
  port_.Discard_Buffers();
  EXPECT_EQ(port_.LineBuffer, "");
  peer_.join();

  // The device goes away: readable without data is a timeout, not a hang.
  pty_.close_slave();
  // With both sides closed, the descriptor turns readable with no data. Recv_Available must end
  // with the timeout code rather than loop.
  pty_.close_master();
  EXPECT_EQ(port_.Recv_Available(5000), "");
  EXPECT_EQ(port_.Last_Error, 9997);
}

TEST_F(SerialTransferTest, SmallOperations) {
  // Nothing has been sent yet, so nothing is left in the output queue.
  EXPECT_EQ(port_.Bytes_Unsent(), 0);
  port_.Set_RTS_Toggle(true);
  EXPECT_TRUE(port_.Rts_Toggle);
  // With RTS toggling on, data still goes through unchanged.
  EXPECT_EQ(port_.Send_Data("rts", 3), 3);
  EXPECT_EQ(pty_.read(3, Deadline), "rts");
  port_.Send_One_Byte(0x0f);
  EXPECT_EQ(pty_.read(1, Deadline), "\x0f");
  port_.Send_Break(1);  // with an argument it only drains the output
  EXPECT_EQ(port_.Last_Error, 0);
}

// Elapsed works on 32-bit unsigned ticks. In the wrapped case it counts 0x100 up to the wrap plus
// 0x10 after it, 0x110. When t1 is below t0 and both lie on the same side of 2^31, the two
// examples give t0 − t1 instead.
TEST(SerialUtil, ElapsedAcrossTheWrapAndByteReversal) {
  struct Case {
    uint32_t t0, t1, elapsed;
  } cases[] = {
      {100, 250, 150},
      {0xFFFFFF00u, 0x10u, 0x110u},    // wrapped
      {500, 200, 300},                 // both below 2^31
      {0x90000000u, 0x80000000u, 0x10000000u},  // both above
  };
  for (const auto& c : cases) EXPECT_EQ(Serial_Util::Elapsed(c.t0, c.t1), c.elapsed) << c.t0 << " " << c.t1;
  // Swap_Bytes reverses the order of the four bytes.
  EXPECT_EQ(Serial_Util::Swap_Bytes(0x01020304u), 0x04030201u);
}

}  // namespace
