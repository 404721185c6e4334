// The scanner's listing as a script reads it: each line that is not a
// comment, split into its numbers and the state (the rest of the line), so
// that awk '!/^#/ { print $1 }' gives the offsets alone.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct Row {
    std::uint64_t offset = 0;
    std::string hex;
    std::uint32_t streams = 0;
    std::uint64_t chunks = 0, data = 0, end = 0;
    std::string state;  // the rest of the line
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.offset << " " << r.hex << " " << r.streams << " " << r.chunks << " " << r.data << " " << r.end
               << " [" << r.state << "]";
}

inline std::vector<Row> rows_of(const std::string& out) {
    std::vector<Row> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Row r;
        fields >> r.offset >> r.hex >> r.streams >> r.chunks >> r.data >> r.end;
        std::getline(fields >> std::ws, r.state);
        rows.push_back(r);
    }
    return rows;
}
