// The scanner's --split (see scan_split.h).
#include "scan_split.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan_format.h"
#include "scan_output.h"
#include "scan_report.h"
#include "util.h"

namespace {

// ---- Names that lead to the input -------------------------------------------------
//
// Every link or copy of the input that exists, and every child that runs, is
// in these tables, which a signal handler (or, on Windows, the console
// handler's thread) reads: fixed arrays, set before a link is made and
// cleared once it is gone. Each split runs on a thread of its own, the
// runner, which fills and empties its own places alone; the runners take no
// signals, so the handler runs on one of the scanner's other threads.
constexpr std::size_t name_max = 4096;

struct LiveName {
    std::atomic<bool> live{false};
    char path[name_max];
};

LiveName live_names[max_jobs];
// A place is filled by start_in_folder and emptied by reap_child.
Child live_children[max_jobs];

// A runner changes a place and what it stands for (makes a link, starts or
// reaps a child) within a TableChange. The handler first sets ending, then
// waits until no change is under way: from then on each place holds what
// is there, and a runner that would make another change stops for good
// before it, the process being about to end.
std::atomic<bool> ending{false};
std::atomic<int> changes{0};

class TableChange {
public:
    TableChange() {
        changes.fetch_add(1);
        if (ending.load()) {
            changes.fetch_sub(1);
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    ~TableChange() { changes.fetch_sub(1); }
    TableChange(const TableChange&) = delete;
    TableChange& operator=(const TableChange&) = delete;
};

// Before the process ends by a signal: the children are ended and waited
// for, and every link and copy removed. Only calls that are safe in a signal
// handler.
void remove_live_names() {
    ending.store(true);
    while (changes.load() != 0) std::this_thread::yield();
    Child ended[max_jobs];
    for (std::size_t i = 0; i < max_jobs; ++i) {
        ended[i] = live_children[i];
        end_child(ended[i]);
    }
    await_ended_children(ended, max_jobs);
    for (LiveName& name : live_names)
        if (name.live.load()) remove_name(name.path);
}

// ---- One split --------------------------------------------------------------------

struct Job {
    std::uint64_t offset = 0, end = 0;
    std::uint32_t streams = 0;
    std::string hex;     // within/<hex offset>: its folder's name under DIR
    std::string folder;  // DIR/within/<hex>.partial[.k], where it is made
    std::string link;    // folder/<base>: a hard link to the input, or a copy of the container
    ChildReport report;  // what Quorvane writes to standard error
    std::size_t runner = 0;
    ChildEnd how{0, 0};
    bool done = false;    // its runner is through with it (read and set under the queue's lock)
    bool made = false;
    std::string note;     // why the split failed
    std::string final_name;  // DIR/<hex>, the folder it is made into
    bool already = false;    // an earlier run made it
    std::string errors;   // what Quorvane wrote to standard error
};

}  // namespace

// The listing lines still to be written, in order, each with its split if it
// has one; and the splits that run.
struct SplitQueue {
    std::string path;
    std::string base;
    std::string base_shown;
    FileIdentity input{};
    const scan::Format* format = nullptr;
    std::string dir_absolute;  // DIR from the root, the folder Quorvane runs in is inside
    std::string within;        // the input's folder under DIR (see folder_within)
    bool within_tried = false; // whether DIR/within was looked for, and made where missing
    std::string within_error;  // why it cannot hold splits, or empty
    bool links_tried = false;  // whether links_go is known
    bool links_go = false;     // a removed link goes at once, so links are made

    struct Line {
        std::string text;
        std::unique_ptr<Job> job;
        std::size_t held;  // bytes it counts for while held
    };
    std::deque<Line> lines;
    std::size_t held_bytes = 0;
    std::size_t jobs = 1;
    std::uint64_t made = 0, failed = 0;

    // The runners: threads that each take a split from waiting, run it
    // through and mark it done. They stay, idle, from one input to the next.
    // What follows is shared with them, under the lock.
    const Splitting* split = nullptr;
    std::mutex lock;
    std::condition_variable split_waits;   // waiting has a split
    std::condition_variable split_done;    // a split is done
    std::condition_variable child_ended;   // a Quorvane has ended
    std::deque<Job*> waiting;
    std::size_t runners = 0;
    std::size_t running = 0;         // splits handed to the runners, not yet done
    std::size_t children = 0;        // Quorvanes that run
    std::uint64_t children_ended = 0;
};

namespace {

// The text of the lines held back is kept under this bound: past it the
// scan waits for the oldest split.
constexpr std::size_t held_bytes_max = 4 * 1024 * 1024;

std::string system_text(int error) { return std::strerror(error); }

std::string shown_in_dir(const Splitting& split, const std::string& name) {
    return split.dir_shown + path_separator + scan::printable(name);
}

std::string job_folder_shown(const Splitting& split, const Job& job) {
    return shown_in_dir(split, job.folder.substr(std::strlen(split.dir) + 1));
}

// Notes why the split of job failed; false.
bool fail(Job& job, const std::string& why) {
    job.made = false;
    job.note = why;
    return false;
}

// Enters path, which is about to lead to the input, in the runner's place;
// false, with errno ENAMETOOLONG, where the place cannot hold it.
bool mark_live(std::size_t runner, const std::string& path) {
    LiveName& name = live_names[runner];
    if (path.size() >= sizeof name.path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(name.path, path.c_str(), path.size() + 1);
    name.live.store(true);
    return true;
}

void clear_live(std::size_t runner) { live_names[runner].live.store(false); }

// Removes what a split that failed left in its folder: the outputs Quorvane
// made (it makes no other names) and the folder. What cannot be
// removed stays, under the folder's name that says it is not done, and the
// listing says so.
void remove_partial(const Splitting& split, SplitQueue& q, Job& job) {
    for (std::uint32_t i = 0; i < job.streams; ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "_%03u", unsigned{i});
        remove_name((job.folder + path_separator + q.base + index).c_str());
    }
    if (!remove_folder(job.folder.c_str()))
        job.note += "; what it wrote is left in " + job_folder_shown(split, job);
}

// Copies the container's bytes from the input, opened again and checked to
// be the file scanned, into the new file link. An empty text on success.
std::string copy_container(const SplitQueue& q, const Job& job) {
    std::FILE* const in = open_for_reading(q.path.c_str());
    if (in == nullptr) return system_text(errno);
    FileIdentity id{};
    if (!identify_stream(in, &id) || !same_file(id, q.input)) {
        std::fclose(in);
        return "the input is no longer the file scanned";
    }
    std::FILE* out = nullptr;
    {
        // Made where the handler sees its name (see TableChange), its
        // bytes written after.
        const TableChange change;
        out = create_new_file(job.link.c_str());
    }
    if (out == nullptr) {
        const int error = errno;
        std::fclose(in);
        return system_text(error);
    }
    std::string error;
    if (seek_to(in, static_cast<std::int64_t>(job.offset)) != 0) error = system_text(errno);
    std::vector<char> block(1 << 16);
    for (std::uint64_t left = job.end - job.offset; error.empty() && left > 0;) {
        const std::size_t want = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        const std::size_t got = std::fread(block.data(), 1, want, in);
        if (got != want) {
            error = std::ferror(in) != 0 ? system_text(errno) : "the input is shorter than it was";
        } else if (std::fwrite(block.data(), 1, got, out) != got) {
            error = system_text(errno);
        }
        left -= got;
    }
    if (std::fclose(out) != 0 && error.empty()) error = system_text(errno);
    std::fclose(in);
    return error;
}

// The folder under DIR that an input's splits go into: its path as it was
// named, one folder a part, so that inputs of one base name from different
// folders never meet, and a script finds DIR/<path>/<hex>/ however many
// inputs there were. Nothing in it leads out of DIR: ".." becomes "@up", a
// path from the root starts with "@root" (on Windows a drive, C:, with
// "@C"; a share, \\server\share, with "@unc"), and a part of the path that
// starts with "@" takes another, so no two paths give one folder. "." and
// empty parts are left out: a/./b and a//b are a/b.
std::string folder_within(const std::string& path) {
    std::string within;
    const auto add = [&within](const std::string& part) {
        if (!within.empty()) within += path_separator;
        within += part;
    };
    std::size_t at = 0;
    for (const std::string& root : root_folders(path.c_str(), &at)) add(root);
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && path[end] != '/' && path[end] != path_separator) ++end;
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        add(name == ".." ? "@up" : name[0] == '@' ? "@" + name : name);
    }
    return within;
}

// Looks for DIR/within, part by part, and makes each part that is missing:
// a folder that was there (from an earlier run) is taken, but never a link
// or anything else, which would lead the splits out of DIR. Why it cannot
// hold splits, or empty.
std::string make_within(const Splitting& split, const SplitQueue& q) {
    std::string at = split.dir;
    std::size_t from = 0;
    while (from <= q.within.size()) {
        std::size_t to = q.within.find(path_separator, from);
        if (to == std::string::npos) to = q.within.size();
        at += path_separator;
        at.append(q.within, from, to - from);
        from = to + 1;
        Kind kind = kind_at(at.c_str());
        if (kind == Kind::none) {
            if (make_private_folder(at.c_str()) && open_folder_to_all(at.c_str())) continue;
            if (errno != EEXIST) return "cannot make " + shown_in_dir(split, at.substr(std::strlen(split.dir) + 1)) +
                                       ": " + system_text(errno);
            kind = kind_at(at.c_str());
        }
        if (kind != Kind::folder) return shown_in_dir(split, at.substr(std::strlen(split.dir) + 1)) + " is in the way";
    }
    return "";
}

// Whether final_name holds a split that an earlier run finished: a folder
// (not a link) with every output of the container's streams, each a file.
bool finished_before(const SplitQueue& q, const Job& job, const std::string& final_name) {
    if (kind_at(final_name.c_str()) != Kind::folder) return false;
    for (std::uint32_t i = 0; i < job.streams; ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "_%03u", unsigned{i});
        if (kind_at((final_name + path_separator + q.base + index).c_str()) != Kind::file) return false;
    }
    return true;
}

// Starts the split of job on its runner's thread, or settles it at once
// where it cannot start; false then.
bool start(const Splitting& split, SplitQueue& q, Job& job) {
    const std::string final_name = std::string(split.dir) + path_separator + job.hex;
    if (finished_before(q, job, final_name)) {
        job.made = true;
        job.already = true;
        return false;
    }
    if (something_at(final_name.c_str())) return fail(job, shown_in_dir(split, job.hex) + " is in the way");
    // A folder of a name that says the split is not done, made where nothing
    // was: never one that was there before.
    for (int k = 1;; ++k) {
        job.folder = final_name;
        job.folder += ".partial";
        if (k > 1) {
            job.folder += '.';
            job.folder += std::to_string(k);
        }
        if (make_private_folder(job.folder.c_str())) break;
        if (errno != EEXIST || k == 100)
            return fail(job, "cannot make " + job_folder_shown(split, job) + ": " + system_text(errno));
    }
    job.link = job.folder + path_separator + q.base;
    const std::size_t runner = job.runner;

    // A hard link where the file system has them, checked to be the file
    // scanned; otherwise a copy of the container alone, split from its start.
    char offset[24];
    std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(job.offset));
    std::string at = offset;
    bool links_go = false;
    {
        const std::lock_guard<std::mutex> held(q.lock);
        if (!q.links_tried) {
            q.links_go = links_go_at_once(job.folder.c_str());
            q.links_tried = true;
        }
        links_go = q.links_go;
    }
    bool linked = false;
    int link_error = 0;
    {
        const TableChange change;
        if (!mark_live(runner, job.link)) {
            const int error = errno;
            remove_folder(job.folder.c_str());
            return fail(job, "cannot link " + job_folder_shown(split, job) + path_separator + q.base_shown + ": " +
                                 system_text(error));
        }
        linked = links_go && link_file(q.path.c_str(), job.link.c_str());
        link_error = errno;
    }
    if (linked) {
        FileIdentity id{};
        if (!identify_path(job.link.c_str(), &id) || !same_file(id, q.input)) {
            remove_name(job.link.c_str());
            clear_live(runner);
            remove_folder(job.folder.c_str());
            return fail(job, "the input is no longer the file scanned");
        }
    } else {
        const std::string copy_error = copy_container(q, job);
        if (!copy_error.empty()) {
            remove_name(job.link.c_str());
            clear_live(runner);
            remove_folder(job.folder.c_str());
            return fail(job, "cannot link " + job_folder_shown(split, job) + path_separator + q.base_shown + " (" +
                                 system_text(link_error) + ") or copy the container there: " + copy_error);
        }
        at = "0";
    }

    std::string program = split.quorvane;
    std::string name = q.base;
    char* const argv[] = {program.data(), name.data(), at.data(), nullptr};
    const std::string folder = q.dir_absolute + job.folder.substr(std::strlen(split.dir));
    bool started = false;
    {
        const TableChange change;
        started = start_in_folder(program.c_str(), argv, folder.c_str(), &job.report, &live_children[runner]);
    }
    if (!started) {
        const int error = errno;
        remove_name(job.link.c_str());
        clear_live(runner);
        remove_folder(job.folder.c_str());
        return fail(job, "cannot run Quorvane: " + system_text(error));
    }
    const std::lock_guard<std::mutex> held(q.lock);
    ++q.children;
    return true;
}

// What the ended Quorvane wrote to standard error, whole and ending in a
// newline, into job.errors; the pipe closed. False, with errno set, where it
// could not be read.
bool take_report(Job& job) {
    char block[4096];
    long got = 0;
    while ((got = read_child_report(job.report, block, sizeof block)) > 0)
        job.errors.append(block, static_cast<std::size_t>(got));
    const int error = errno;
    close_child_report(&job.report);
    if (!job.errors.empty() && job.errors.back() != '\n') job.errors += '\n';
    errno = error;
    return got == 0;
}

// Once Quorvane has ended and its link is gone: the folder takes its name if
// the split is complete, and is removed if not.
void settle(const Splitting& split, SplitQueue& q, Job& job) {
    const bool report_read = take_report(job);
    const std::string unread = report_read ? "" : "; its report cannot be read: " + system_text(errno);
    if (job.how.signal != 0) {
        fail(job, "Quorvane killed by signal " + std::to_string(job.how.signal) + " (" + signal_text(job.how.signal) +
                      ")" + unread);
        return remove_partial(split, q, job);
    }
    if (job.how.status == status_not_loaded) {
        fail(job, "cannot run Quorvane: the system could not load it (status " + std::to_string(job.how.status) + ")" +
                      unread);
        return remove_partial(split, q, job);
    }
    if (job.how.status != 0) {
        fail(job, "Quorvane ended with status " + std::to_string(job.how.status) + unread);
        return remove_partial(split, q, job);
    }
    const std::string final_name = std::string(split.dir) + path_separator + job.hex;
    if (!open_folder_to_all(job.folder.c_str()) || !rename_no_replace(job.folder.c_str(), final_name.c_str())) {
        const int error = errno;
        fail(job, error == EEXIST || error == ENOTEMPTY
                      ? shown_in_dir(split, job.hex) + " is in the way"
                      : "cannot rename " + job_folder_shown(split, job) + ": " + system_text(error));
        return remove_partial(split, q, job);
    }
    job.made = true;
    job.note.clear();
}

// Removes the link of a job whose Quorvane has ended, and settles the job
// once it is gone. A link that cannot be removed yet (on Windows, while
// another Quorvane has the input open) is tried again after the next one
// ends; once no Quorvane runs, nothing more can free it, and the split
// fails instead.
void remove_link(const Splitting& split, SplitQueue& q, Job& job) {
    for (;;) {
        std::uint64_t seen = 0;
        {
            const std::lock_guard<std::mutex> held(q.lock);
            seen = q.children_ended;
        }
        if (remove_name(job.link.c_str()) || errno == ENOENT) break;
        const int error = errno;
        if (error == EBUSY) {
            std::unique_lock<std::mutex> held(q.lock);
            if (q.children > 0 || q.children_ended != seen) {
                q.child_ended.wait(held, [&] { return q.children_ended != seen || q.children == 0; });
                continue;
            }
        }
        take_report(job);
        fail(job, "cannot remove " + job_folder_shown(split, job) + path_separator + q.base_shown + ": " +
                      system_text(error));
        return;
    }
    clear_live(job.runner);
    settle(split, q, job);
}

// The whole split of job, on its runner's thread: its folder and link, its
// Quorvane started and waited for, the link removed and the folder named.
void run_split(const Splitting& split, SplitQueue& q, Job& job) {
    if (!start(split, q, job)) return;
    Child& child = live_children[job.runner];
    const bool waited = wait_for_child_to_end(child);
    const int wait_error = errno;
    {
        const TableChange change;
        reap_child(&child, &job.how);
    }
    {
        const std::lock_guard<std::mutex> held(q.lock);
        --q.children;
        ++q.children_ended;
    }
    q.child_ended.notify_all();
    if (!waited) {
        // Reaped all the same: it is gone, and nothing tells how it ended.
        job.how = ChildEnd{-1, 0};
        remove_name(job.link.c_str());
        clear_live(job.runner);
        take_report(job);
        fail(job, "cannot wait for Quorvane: " + system_text(wait_error));
        return remove_partial(split, q, job);
    }
    remove_link(split, q, job);
}

// A runner: splits from the queue, one after the other, for as long as the
// scanner runs.
struct Runner {
    SplitQueue* q;
    std::size_t runner;
};
Runner runner_places[max_jobs];

void run_splits(void* place) {
    SplitQueue* const q = static_cast<Runner*>(place)->q;
    const std::size_t runner = static_cast<Runner*>(place)->runner;
    std::unique_lock<std::mutex> held(q->lock);
    for (;;) {
        q->split_waits.wait(held, [q] { return !q->waiting.empty(); });
        Job& job = *q->waiting.front();
        q->waiting.pop_front();
        const Splitting& split = *q->split;
        held.unlock();
        job.runner = runner;
        run_split(split, *q, job);
        held.lock();
        job.done = true;
        --q->running;
        q->split_done.notify_all();
    }
}

// Hands job to a runner, and starts one where each is busy. False, with
// errno set, where there is none and none can be started.
bool hand_over(SplitQueue& q, Job& job) {
    {
        const std::lock_guard<std::mutex> held(q.lock);
        if (q.running + 1 > q.runners) {
            // The runner takes no signals, and the Quorvanes it starts get
            // those this thread has.
            const HeldSignals signals = hold_signals();
            children_start_with(signals);
            runner_places[q.runners] = Runner{&q, q.runners};
            const bool started = start_detached_thread(run_splits, &runner_places[q.runners]);
            const int error = errno;
            release_signals(signals);
            if (started) {
                ++q.runners;
            } else if (q.runners == 0) {
                errno = error;
                return false;
            }
        }
        q.waiting.push_back(&job);
        ++q.running;
    }
    q.split_waits.notify_one();
    return true;
}

bool is_done(SplitQueue& q, const Job& job) {
    const std::lock_guard<std::mutex> held(q.lock);
    return job.done;
}

// Waits until a split that is with the runners is done, if any is.
void wait_for_a_split(SplitQueue& q) {
    std::unique_lock<std::mutex> held(q.lock);
    const std::size_t now = q.running;
    if (now > 0) q.split_done.wait(held, [&] { return q.running < now; });
}

std::size_t splits_running(SplitQueue& q) {
    const std::lock_guard<std::mutex> held(q.lock);
    return q.running;
}

// Writes the lines at the front whose splits have ended. A failed split's
// reports from Quorvane come just before its line, on standard error, and
// what was listed before them is written out first.
void write_ready(SplitQueue& q) {
    bool split_written = false;
    while (!q.lines.empty()) {
        SplitQueue::Line& front = q.lines.front();
        if (front.job != nullptr) {
            const Job& job = *front.job;
            if (!is_done(q, job)) break;
            if (!job.errors.empty()) {
                flush_listing();
                std::fflush(stdout);
                write_at_once(stderr, job.errors.data(), job.errors.size());
            }
            q.format->split_result(front.text, job.made, job.already, job.final_name, job.note);
            (job.made ? q.made : q.failed) += 1;
            split_written = true;
        }
        put_line(front.text.data(), front.text.size());
        q.held_bytes -= front.held;
        q.lines.pop_front();
    }
    // Each split is seen in the listing as it ends.
    if (split_written) {
        flush_listing();
        std::fflush(stdout);
    }
}

void hold(SplitQueue& q, const std::string& line, std::unique_ptr<Job> job) {
    q.held_bytes += line.size();
    q.lines.push_back(SplitQueue::Line{line, std::move(job), line.size()});
}

// Keeps the lines held back under their bound: past it, waits for splits
// to end.
void keep_within_bound(SplitQueue& q) {
    while (q.held_bytes > held_bytes_max && splits_running(q) > 0) {
        wait_for_a_split(q);
        write_ready(q);
    }
}

}  // namespace

unsigned default_jobs() {
    const unsigned processors = allowed_processors();
    return processors > max_jobs ? max_jobs : processors;
}

std::string splitter_beside() {
    char folder[4096];
    if (!own_folder(folder, sizeof folder))
        scan::fail_run("", std::string("cannot tell the folder it runs from: ") + std::strerror(errno));
    std::string quorvane = std::string(folder) + path_separator + "Quorvane" + program_suffix;
    if (!is_runnable(quorvane.c_str()))
        scan::fail_run(quorvane, std::string("no Quorvane to split with: ") + std::strerror(errno));
    // Started once, before anything is made: a file there that is no program
    // is refused now rather than at every split.
    char* const argv[] = {quorvane.data(), nullptr};
    Child probe{};
    if (!start_in_folder(quorvane.c_str(), argv, nullptr, nullptr, &probe))
        scan::fail_run(quorvane, std::string("cannot run Quorvane to split with: ") + std::strerror(errno));
    ChildEnd how{0, 0};
    if (wait_for_child_to_end(probe)) reap_child(&probe, &how);
    return quorvane;
}

void remove_links_before_an_interrupt() {
    before_an_interrupt_ends_the_process(remove_live_names);
    // A run that ends with a report of its own (out of memory, say) while
    // splits run ends their Quorvanes and removes their links too; after a
    // run whose splits all ended, the tables are empty.
    std::atexit(remove_live_names);
}

void begin_splits(Splitting& split, const char* path, const std::string& base_shown, const FileIdentity& input) {
    // Never destroyed: the runners wait on it until the process ends.
    static SplitQueue& queue = *new SplitQueue;
    // Read before a runner starts, as reading it changes it for a moment.
    learn_creation_mask();
    queue.path = path;
    queue.base = base_name(path);
    queue.base_shown = base_shown;
    queue.input = input;
    queue.format = split.format;
    queue.jobs = split.jobs == 0 ? default_jobs() : split.jobs;
    queue.dir_absolute = absolute_path(split.dir);
    queue.split = &split;
    queue.made = queue.failed = 0;
    queue.links_tried = false;
    queue.within = folder_within(path);
    queue.within_tried = false;
    queue.within_error.clear();
    split.queue = &queue;
}

bool lines_held_back(const Splitting& split) {
    const SplitQueue* const q = split.queue;
    return q != nullptr && !q->lines.empty();
}

void list_line(const Splitting& split, const char* line, std::size_t size) {
    SplitQueue* const q = split.queue;
    if (q == nullptr || q->lines.empty()) return put_line(line, size);
    hold(*q, std::string(line, size), nullptr);
    write_ready(*q);
    keep_within_bound(*q);
}

void list_and_split(const Splitting& split, const std::string& line, std::uint64_t offset, std::uint64_t end,
                    std::uint32_t streams) {
    SplitQueue& q = *split.queue;
    write_ready(q);
    while (splits_running(q) >= q.jobs) {
        wait_for_a_split(q);
        write_ready(q);
    }
    if (!q.within_tried) {
        q.within_error = make_within(split, q);
        q.within_tried = true;
    }
    auto job = std::make_unique<Job>();
    job->offset = offset;
    job->end = end;
    job->streams = streams;
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    job->hex = q.within + path_separator + hex;
    job->final_name = without_trailing_separators(split.dir) + path_separator + job->hex;
    Job& started = *job;
    hold(q, line, std::move(job));
    if (!q.within_error.empty() || !hand_over(q, started)) {
        if (q.within_error.empty()) fail(started, "cannot run Quorvane: " + system_text(errno));
        else fail(started, q.within_error);
        const std::lock_guard<std::mutex> held(q.lock);
        started.done = true;
    }
    write_ready(q);
    keep_within_bound(q);
}

void end_splits(Splitting& split, std::uint64_t* made, std::uint64_t* failed) {
    SplitQueue& q = *split.queue;
    while (splits_running(q) > 0) {
        wait_for_a_split(q);
        write_ready(q);
    }
    write_ready(q);
    *made = q.made;
    *failed = q.failed;
    split.queue = nullptr;
}
