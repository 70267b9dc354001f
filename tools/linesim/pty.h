// A pseudo-terminal pair: the master for the simulator, the slave's name
// for the program on the other side, and one slave descriptor kept open
// here so that the master never reports a hang-up while no program has
// the slave open.
#pragma once

#include <optional>
#include <string>

#include "tools/linesim/unique_fd.h"

namespace linesim {

class Pty {
public:
    // Opens a new pair, the master non-blocking, the slave in raw mode.
    // Returns nullopt (and sets `error`) on failure.
    static std::optional<Pty> open(std::string& error);

    int master() const { return master_.get(); }
    int slave() const { return slave_.get(); }
    const std::string& slave_name() const { return slave_name_; }
    // Bytes written to the master that no program has read from the slave.
    int unread_by_slave() const;
    // Sets the window size the slave reports.
    void set_size(unsigned short rows, unsigned short cols);

private:
    UniqueFd master_;
    UniqueFd slave_;
    std::string slave_name_;
};

// Makes `link` a symbolic link to `target`, replacing what is there in one
// step. Returns false (with `error`) on failure.
bool point_link(const std::string& link, const std::string& target, std::string& error);

}  // namespace linesim
