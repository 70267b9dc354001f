// The mail packet of the shell account's uqwk stand-in: letters read from
// a Unix mailbox, laid out as the files of a QWK packet.
//
// messages.dat is a run of 128-byte blocks: first the packet's header
// block, then for every letter a header block (status, number, date, time,
// to, from, subject, the letter's block count, its conference) followed by
// its text, lines ended by byte 0xE3, padded with blanks to whole blocks.
// An index file (.ndx) holds 5 bytes per letter: the number of the
// letter's header block (counted from 1) as a Microsoft binary single,
// and the conference number. control.dat names the packet's source and
// its one conference.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uqwk {

// One letter of a mailbox.
struct Letter {
    std::string from, to, subject, date;  // header values as they stand
    std::string body;                     // lines ended by '\n'
};

// Splits a mailbox (letters each starting with a "From " line) into its
// letters. Header lines continued on following lines are joined; a body
// line quoted as ">From " keeps its quote.
std::vector<Letter> ParseMailbox(std::string_view text);

// A letter's date header ("Tue, 24 Dec 2026 14:05:09 +0000") as QWK's
// "MM-DD-YY" and "HH:MM"; blanks where it cannot be read.
void QwkDateTime(const std::string& date, std::string& day, std::string& time);

// An integer as the 4 bytes of a Microsoft binary single.
std::array<std::uint8_t, 4> MsbinSingle(std::uint32_t value);

// The packet's files.
struct Packet {
    std::string messages;  // messages.dat
    std::string index;     // the mail conference's index (personal.ndx, 000.ndx)
    std::string control;   // control.dat
};

// Lays out the letters as a packet for user `user`, made at `stamp`
// ("MM-DD-YYYY,HH:MM:SS").
Packet MakePacket(const std::vector<Letter>& letters, const std::string& user, const std::string& stamp);

}  // namespace uqwk
