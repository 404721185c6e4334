// The walks along the finds' chains and the order of the finds (see
// scan_walks.h).
#include "scan_walks.h"

#include "scan_input.h"
#include "scan_output.h"

namespace scan {

namespace {

// A walk's list of members keeps its room for the next walk in its place,
// unless it is larger than most walks need: the room a walk of many members
// took would stay with its slot, and the slots held at once would keep the
// room of every large walk before them.
constexpr std::size_t members_kept = 16;

void free_walk(Finds& s, std::uint32_t id) {
    std::vector<std::uint32_t>& members = s.walks[id].members;
    if (members.capacity() > members_kept) {
        std::vector<std::uint32_t>().swap(members);
    } else {
        members.clear();
    }
    s.free_walks.push_back(id);
}

void free_candidate(Finds& s, std::uint32_t id) {
    --s.held;
    s.free_candidates.push_back(id);
}

Found found_of(const Finds& s, std::uint32_t id) {
    const Candidate& c = s.candidates[id];
    const Walk& w = s.walks[c.walk];
    return Found{c.offset, c.base_chunks + w.chunks, c.base_data + w.data, w.position, w.rule, w.streams, w.state};
}

// A settled walk's members that are listed already go with it.
void settle(Finds& s, std::uint32_t id, State state, Rule rule) {
    Walk& w = s.walks[id];
    w.state = state;
    w.rule = rule;
    std::size_t kept = 0;
    for (const std::uint32_t m : w.members) {
        if (s.candidates[m].released) {
            free_candidate(s, m);
        } else {
            w.members[kept++] = m;
        }
    }
    w.members.resize(kept);
    if (w.waiting == 0) free_walk(s, id);
}

// The candidate is listed or counted. A walk that no member waits for any
// more is dropped, open or not.
void release(Finds& s, std::uint32_t id) {
    Candidate& c = s.candidates[id];
    c.released = true;
    const std::uint32_t walk_id = c.walk;
    Walk& w = s.walks[walk_id];
    --w.waiting;
    if (w.state != State::open) {
        free_candidate(s, id);
        if (w.waiting == 0) free_walk(s, walk_id);
        return;
    }
    if (w.waiting != 0) return;
    s.open.erase(s.walks, walk_id);
    for (const std::uint32_t m : w.members) free_candidate(s, m);
    free_walk(s, walk_id);
}

// The members of walk from, which stands where walk into does, become
// members of into, their counts kept.
void join(Finds& s, std::uint32_t from, std::uint32_t into) {
    Walk& a = s.walks[from];
    Walk& b = s.walks[into];
    for (const std::uint32_t m : a.members) {
        Candidate& c = s.candidates[m];
        c.base_chunks += a.chunks - b.chunks;
        c.base_data += a.data - b.data;
        c.walk = into;
        b.members.push_back(m);
    }
    b.waiting += a.waiting;
}

// Puts the open walk where it now stands; on a walk already there, the
// smaller one's members join the larger.
void place(Finds& s, std::uint32_t id) {
    State state = State::open;
    Rule rule = Rule::none;
    if (take_ahead(s, s.walks[id], &state, &rule)) return settle(s, id, state, rule);
    const std::uint32_t there = s.open.insert(s.walks, id);
    if (there == no_id) return;
    std::uint32_t into = there, from = id;
    if (s.walks[from].members.size() > s.walks[into].members.size()) std::swap(into, from);
    join(s, from, into);
    if (into != there) s.open.rename(s.walks, there, into);
    free_walk(s, from);
}

// One step of an open walk, taken out of the open ones. Settles the walk, or
// returns true: it stays open, at its next chunk.
bool step(Finds& s, const View& v, std::uint32_t id) {
    Rule rule = Rule::none;
    const State state = advance(v, s.walks[id], &rule);
    if (state == State::open) return true;
    settle(s, id, state, rule);
    return false;
}

// Whether the entry's find waits for its walk.
bool entry_open(const Finds& s, const Entry& e) {
    return e.candidate < at_once && s.walks[s.candidates[e.candidate].walk].state == State::open;
}

// The find of an entry that holds one (not a false start).
Found entry_found(const Finds& s, const Entry& e) {
    if (e.candidate == at_once) return Found{e.offset, e.chunks, e.data, e.end, e.rule, e.streams, e.state};
    return found_of(s, e.candidate);
}

// The entry's find is listed or counted.
void release_entry(Finds& s, const Entry& e) {
    if (e.candidate < at_once) release(s, e.candidate);
}

// Whether the lead-in of entry, settled, is listed after a find that reaches
// past it: the others are false starts.
bool listed_after(const Finds& s, const Entry& e) {
    if (e.candidate == no_id) return false;
    const Found f = entry_found(s, e);
    return f.chunks != 0 || f.state == State::complete;
}

// The front's lead-in is listed or counted.
void pop_entry(Finds& s) {
    s.order.pop_front();
    s.looked = 0;
    if (s.settled_front > 0) --s.settled_front;
}

// The open walk there joins walk id, which stands where it does and is
// read ahead: its members are settled with id's.
void absorb(Finds& s, std::uint32_t id, std::uint32_t there) {
    s.open.erase(s.walks, there);
    join(s, there, id);
    free_walk(s, there);
}

// Keeps the chunk the walk read ahead stands before, the step-th since it
// began, among those it passed: one in stride, thinned to one in twice as
// many when there is no room.
void keep_passed(Finds& s, const Walk& w, std::uint64_t step, std::uint64_t* stride, std::uint64_t chunks_before,
                 std::uint64_t data_before) {
    if (step % *stride != 0) return;
    if (s.passed.size() == passed_max) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < s.passed.size(); i += 2) s.passed[kept++] = s.passed[i];
        s.passed.resize(kept);
        *stride *= 2;
        if (step % *stride != 0) return;
    }
    s.passed.push_back(Passed{w.position, w.expected, w.chunks - chunks_before, w.data - data_before});
}

// Keeps what the walk read ahead found from each chunk it kept on, and drops
// the outcomes of keys the scan has left behind: no walk comes to them.
void keep_outcomes(Finds& s, const Walk& w, std::uint64_t chunks_before, std::uint64_t data_before,
                   std::uint64_t behind) {
    s.ahead.erase(s.ahead.begin(), s.ahead.lower_bound(Key{behind, 0, 0}));
    const std::uint64_t chunks = w.chunks - chunks_before, data = w.data - data_before;
    for (const Passed& p : s.passed) {
        const Key key{p.position, p.expected, w.streams};
        if (s.ahead.size() == ahead_max && s.ahead.find(key) == s.ahead.end()) s.ahead.erase(s.ahead.begin());
        s.ahead[key] = Ahead{chunks - p.chunks, data - p.data, w.position, w.state, w.rule};
    }
}

// Settles the open walk id, taken out of the open ones, by reading its chain
// ahead of the scan in an input that can be read again: the size tables
// alone, from one to the next, with the chain's steps. An open walk that
// stands where it comes joins it, and where it comes to a chunk whose
// outcome a walk read ahead before kept, it takes that outcome: so no chunk
// is read ahead again for a walk that came to it by another way. The input
// then goes back to where the scan stands. An input that has become shorter
// than the chain leaves the walk not settled, as in a stream; one that
// cannot be read ends the scan.
void walk_ahead(Finds& s, Input& in, std::uint32_t id) {
    Walk& w = s.walks[id];
    const std::uint64_t chunks_before = w.chunks, data_before = w.data;
    static std::uint8_t chunk[chunk_fixed_size + 4 * max_streams];
    Read read = Read::whole;
    const auto read_chunk = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
        read = read_at(in, at, chunk, count);
        return read == Read::whole ? chunk : nullptr;
    };
    State state = State::open;
    Rule rule = Rule::none;
    s.passed.clear();
    std::uint64_t stride = 1;
    for (std::uint64_t step = 0;; ++step) {
        keep_passed(s, w, step, &stride, chunks_before, data_before);
        state = chain_step(w, in.known, read_chunk, &rule);
        if (state != State::open) break;
        if (const std::uint32_t there = s.open.walk_at(s.walks, w.position, w.expected, w.streams); there != no_id)
            absorb(s, id, there);
        if (take_ahead(s, w, &state, &rule)) break;
    }
    // A read that failed leaves the walk open, and the scan ends.
    if (read == Read::failed) state = State::open;
    const std::uint64_t reached = in.window.end();
    if (state == State::open || !back_to_window(in)) {
        in.unreadable = true;
        return;
    }
    if (state == State::unsettled) {
        if (w.position > reached) {
            w.data -= w.position - reached;
            w.position = reached;
        }
        return settle(s, id, state, Rule::none);
    }
    w.state = state;
    w.rule = rule;
    keep_outcomes(s, w, chunks_before, data_before, in.window.base);
    settle(s, id, state, rule);
}

}  // namespace

// A walk whose next key is below every open walk's would be the first again
// at once, and no walk can be there to join: it takes its next step without
// going into the open walks, unless a walk read ahead began there.
void walk_on(Finds& s, const View& v) {
    const auto can_step = [&](std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
        if (s.found_to != unknown_size && position >= s.found_to + lead_in_size) return false;
        return holds_step(v, position, expected, streams);
    };
    while (!s.open.empty()) {
        const OpenWalks::Item& first = s.open.first();
        if (!can_step(first.position, OpenWalks::expected_of(first.rest), OpenWalks::streams_of(first.rest))) return;
        const std::uint32_t id = first.walk;
        s.open.erase(s.walks, id);
        while (step(s, v, id)) {
            Walk& w = s.walks[id];
            if (!can_step(w.position, w.expected, w.streams) ||
                (!s.open.empty() && !s.open.below_first(w.position, w.expected, w.streams))) {
                place(s, id);
                break;
            }
            State state = State::open;
            Rule rule = Rule::none;
            if (take_ahead(s, w, &state, &rule)) {
                settle(s, id, state, rule);
                break;
            }
        }
    }
}

// A find that is not complete waits until the first find listed after it is
// known, if it starts before its end: it overlaps that one.
void list_settled(Finds& s, Output& out) {
    while (!s.order.empty()) {
        const Entry& e = s.order.front();
        if (e.candidate == no_id) {
            if (e.offset >= s.hidden_until) ++s.tally.false_starts;
            pop_entry(s);
            continue;
        }
        if (e.offset < s.hidden_until) {
            // A lead-in whose first chunk breaks is no find, whether the
            // window held that chunk when the lead-in was found or not: one
            // whose first chunk is still to be checked waits for it.
            if (entry_open(s, e) && entry_found(s, e).chunks == 0) return;
            const Found f = entry_found(s, e);
            if (f.chunks != 0 || f.state != State::broken) ++s.tally.inside;
            release_entry(s, e);
            pop_entry(s);
            continue;
        }
        if (entry_open(s, e)) return;
        const Found f = entry_found(s, e);
        // No chunk: a false start if the first chunk broke, or if the end cut
        // it inside a find listed before it.
        if (f.chunks == 0 && (f.state == State::broken || (f.state == State::cut && s.reach > f.offset))) {
            ++s.tally.false_starts;
            release_entry(s, e);
            pop_entry(s);
            continue;
        }
        const std::uint64_t* overlapped = nullptr;
        if (f.state == State::complete) {
            s.hidden_until = f.end;
        } else {
            // The first find listed after it: every one between is a false
            // start, since this one reaches past it.
            if (s.looked == 0) s.looked = 1;
            for (; s.looked < s.order.size() && s.order[s.looked].offset < f.end; ++s.looked) {
                const Entry& next = s.order[s.looked];
                if (entry_open(s, next)) return;
                if (listed_after(s, next)) break;
            }
            if (s.looked < s.order.size() && s.order[s.looked].offset < f.end) {
                overlapped = &s.order[s.looked].offset;
            } else if (s.looked >= s.order.size() && s.found_to < f.end) {
                return;  // a lead-in before its end may be found yet
            }
            s.reach = f.end > s.reach ? f.end : s.reach;
        }
        list_found(out, f, overlapped);
        count(s.tally, f.state);
        release_entry(s, e);
        pop_entry(s);
    }
}

namespace {

// Every lead-in is settled, and the front's find, which is not complete,
// waits to be listed until the lead-ins before its end are found: every one
// behind it lies before its end and is not listed after it (list_settled).
// Those are false starts, and are counted now as they would be once it is
// listed: none is inside a listed complete container, as the front is not,
// and its end reaches past each. The finds among them passed no chunk, and
// are broken or cut. A lead-in after the front's end or any other find
// leaves them all in place.
void count_behind_waiting_front(Finds& s) {
    if (s.order.size() < 2) return;
    const Entry& front = s.order.front();
    if (front.candidate == no_id || front.offset < s.hidden_until || entry_open(s, front)) return;
    const Found f = entry_found(s, front);
    if (f.state == State::complete) return;
    for (std::size_t i = 1; i < s.order.size(); ++i) {
        const Entry& e = s.order[i];
        if (e.offset >= f.end) return;
        if (e.candidate == no_id) continue;
        const Found g = entry_found(s, e);
        if (g.chunks != 0 || (g.state != State::broken && g.state != State::cut)) return;
    }
    for (std::size_t i = 1; i < s.order.size(); ++i) {
        release_entry(s, s.order[i]);
        ++s.tally.false_starts;
    }
    s.order.truncate(1);
    s.looked = 0;
    if (s.settled_front > 1) s.settled_front = 1;
}

}  // namespace

// The walks given up are listed as not settled, with the chunks they passed,
// the data the input held for them and where the scan stood.
void keep_within_bound(Finds& s, Input& in, Output& out) {
    const std::uint64_t reached = in.window.end();
    while (s.held + s.order.size() > held_max) {
        // A lead-in settled stays settled: the search goes on where it last
        // stopped.
        std::size_t i = s.settled_front;
        while (i < s.order.size() && !entry_open(s, s.order[i])) ++i;
        s.settled_front = i;
        if (i == s.order.size()) return count_behind_waiting_front(s);
        const std::uint32_t id = s.candidates[s.order[i].candidate].walk;
        Walk& w = s.walks[id];
        s.open.erase(s.walks, id);
        if (in.again) {
            walk_ahead(s, in, id);
            if (in.unreadable) return;
            list_settled(s, out);
            continue;
        }
        if (w.position > reached) {
            w.data -= w.position - reached;
            w.position = reached;
        }
        settle(s, id, State::unsettled, Rule::none);
        list_settled(s, out);
    }
}

}  // namespace scan
