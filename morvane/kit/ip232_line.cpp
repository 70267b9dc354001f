// The ip232 line: see ip232_line.h.
#include "morvane/kit/ip232_line.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "morvane/kit/relay_loan.h"
#include "morvane/kit/socket_line.h"

namespace morvane {

void Ip232Codec::decode(const std::uint8_t* in, std::size_t n, std::string* data) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = in[i];
        if (!escape_) {
            if (c == 0xFF) escape_ = true;
            else data->push_back(static_cast<char>(c));
            continue;
        }
        escape_ = false;
        if (c == 0xFF) {
            data->push_back('\xff');
        } else {
            dcd_ = (c & 1) != 0;
            ri_ = (c & 2) != 0;
        }
    }
}

void Ip232Codec::encode(const std::uint8_t* in, std::size_t n, std::string* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out->push_back(static_cast<char>(in[i]));
        if (in[i] == 0xFF) out->push_back('\xff');
    }
}

namespace {

// Bytes taken from the connection in one read.
constexpr std::size_t kReadChunk = 16 * 1024;

// The codec as the relay of a loan uses it.
class Ip232RelayCodec final : public RelayCodec {
public:
    explicit Ip232RelayCodec(const Ip232Codec& codec) : codec_(codec) {}
    void decode(const std::uint8_t* in, std::size_t n, std::string* data, std::string*) override {
        codec_.decode(in, n, data);
    }
    void encode(const std::uint8_t* in, std::size_t n, std::string* out) override { Ip232Codec::encode(in, n, out); }
    bool carrier_lost() const override { return !codec_.carrier(); }

private:
    Ip232Codec codec_;
};

class Ip232Line final : public Line {
public:
    explicit Ip232Line(UniqueFd sock) : sock_(std::move(sock)) {
        out_ = Ip232Codec::dtr_message(true);  // DTR is raised at open
        flush();
    }
    ~Ip232Line() override { take_back(); }

    ssize_t read(void* buf, std::size_t n) override {
        flush();
        if (!in_.empty()) return give(buf, n);
        if (state_.hung) return -1;
        char raw[kReadChunk];
        ssize_t r = read_result(::recv(sock_.get(), raw, std::min(n, sizeof raw), 0), state_);
        if (r <= 0) return state_.hung ? -1 : 0;
        codec_.decode(reinterpret_cast<const std::uint8_t*>(raw), static_cast<std::size_t>(r), &in_);
        return give(buf, n);
    }

    ssize_t write(const void* buf, std::size_t n) override {
        if (state_.hung) return -1;
        if (!flush()) return state_.hung ? -1 : 0;  // still waiting for room
        Ip232Codec::encode(static_cast<const std::uint8_t*>(buf), n, &out_);
        flush();
        return static_cast<ssize_t>(n);
    }

    int fd() const override { return sock_.get(); }
    bool hung_up() const override { return state_.hung; }
    bool failed() const override { return state_.failed; }

    bool carrier() override {
        flush();
        if (!state_.hung && far_end_gone(sock_.get())) state_.hung = true;
        return !state_.hung && codec_.carrier();
    }

    void set_dtr(bool on) override {
        out_ += Ip232Codec::dtr_message(on);
        flush();
    }

    void reapply() override { set_nonblocking(sock_.get()); }

    int lend() override {
        take_back();
        flush();
        Ip232RelayCodec codec(codec_);
        std::string early = std::exchange(in_, {});
        return loan_.lend(state_.hung ? -1 : sock_.get(), early, codec);
    }

    void take_back() override {
        if (!loan_.active()) return;
        const RelayEnd end = loan_.take_back(&in_);
        if (end == RelayEnd::ConnectionEnded) state_.hung = true;
        // The relay took in tcpser's control messages: a drop it saw ends
        // the call here too, as the one it did not see lets it stand.
        if (end == RelayEnd::CarrierLost) codec_ = Ip232Codec();
    }

private:
    // Moves decoded bytes to the caller.
    ssize_t give(void* buf, std::size_t n) {
        const std::size_t k = std::min(n, in_.size());
        in_.copy(static_cast<char*>(buf), k);
        in_.erase(0, k);
        return static_cast<ssize_t>(k);
    }
    // Sends what is held as far as the connection takes it now; true when
    // nothing is left held.
    bool flush() {
        if (state_.hung || out_.empty()) return out_.empty();
        if (!send_some(sock_.get(), &out_)) state_.hung = state_.failed = true;
        return out_.empty();
    }

    UniqueFd sock_;
    Ip232Codec codec_;
    std::string in_;   // decoded bytes not yet read
    std::string out_;  // encoded bytes not yet sent
    LineState state_;
    RelayLoan loan_;
};

}  // namespace

std::unique_ptr<Line> open_ip232_line(const std::string& host_port, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    UniqueFd s = connect_tcp(host_port, error);
    if (!s) return nullptr;
    return std::make_unique<Ip232Line>(std::move(s));
}

}  // namespace morvane
