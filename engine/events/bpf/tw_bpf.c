/* SPDX-License-Identifier: MIT */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tw_bpf.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifdef TARNWICK_HAVE_BPF

#include "tarnwick.skel.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define TW_MAX_LINKS 128

struct tw_bpf {
    struct tarnwick_bpf *skel;
    struct ring_buffer *ring;
    /* The attachments, detached before the object goes. */
    struct bpf_link *links[TW_MAX_LINKS];
    size_t nlinks;
};

/* libbpf's last complaint, kept for the reason of a failure instead of
 * being printed. */
static char last_message[256];

static int keep_message(enum libbpf_print_level level, const char *fmt, va_list args)
{
    if (level == LIBBPF_WARN) {
        char line[sizeof last_message];
        vsnprintf(line, sizeof line, fmt, args);
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == ' '))
            line[--n] = 0;
        if (n > 0)
            memcpy(last_message, line, n + 1);
    }
    return 0;
}

/* The optional programs and what each one brings. Tier 0 hooks kernel
 * functions (BPF trampolines), after the kernel has done its work; tier 1
 * is the same through the system calls' tracepoints, for kernels that
 * cannot attach to functions, used only for the parts tier 0 could not
 * give. A program the object does not hold (one for another architecture)
 * counts as missing. */
struct part {
    const char *name;
    unsigned bits;
    int tier;
};
static const struct part parts[] = {
    {"tw_tcp_state", TW_PART_TCP | TW_PART_CLOSE, 0},
    {"tw_dup", TW_PART_STDIO, 0},
    {"tw_udp_send", TW_PART_UDP, 0},
    {"tw_udp6_send", TW_PART_UDP, 0},
    {"tw_udp_connect", TW_PART_UDP, 0},
    {"tw_udp6_connect", TW_PART_UDP, 0},
    {"tw_memfd", TW_PART_MEMFD, 0},
    {"tw_memfd32", TW_PART_COMPAT, 0},
    {"tw_sock_close", TW_PART_CLOSE, 0},
    {"tw_access", TW_PART_ACCESS, 0},
    {"tw_module", TW_PART_MODULE, 0},
    {"tw_fmodule", TW_PART_MODULE, 0},
    {"tw_module32", TW_PART_COMPAT, 0},
    {"tw_fmodule32", TW_PART_COMPAT, 0},
    {"tw_userns", TW_PART_USERNS, 0},
    {"tw_ioctl", TW_PART_FLAGS, 0},
    {"tw_ioctl32", TW_PART_COMPAT, 0},
    {"tw_secret", TW_PART_SECRET, 0},
    {"tw_caps", TW_PART_CAPS, 0},
    {"tw_creds", TW_PART_CREDS, 0},
    {"tw_shared_map", TW_PART_SHARED_MAP, 0},
    {"tw_shared_mprotect", TW_PART_SHARED_MAP, 0},
    {"tw_tp_dup2_in", TW_PART_STDIO, 1},
    {"tw_tp_dup3_in", TW_PART_STDIO, 1},
    {"tw_tp_dup2_out", TW_PART_STDIO, 1},
    {"tw_tp_dup3_out", TW_PART_STDIO, 1},
    {"tw_tp_memfd_in", TW_PART_MEMFD, 1},
    {"tw_tp_memfd_out", TW_PART_MEMFD, 1},
    {"tw_tp_connect_in", TW_PART_UDP, 1},
    {"tw_tp_connect_out", TW_PART_UDP, 1},
    {"tw_tp_sendto_in", TW_PART_UDP, 1},
    {"tw_tp_sendto_out", TW_PART_UDP, 1},
    {"tw_tp_sendmsg_in", TW_PART_UDP, 1},
    {"tw_tp_sendmsg_out", TW_PART_UDP, 1},
    {"tw_tp_ptrace_in", TW_PART_ACCESS, 1},
    {"tw_tp_ptrace_out", TW_PART_ACCESS, 1},
    {"tw_tp_vmwrite_in", TW_PART_ACCESS, 1},
    {"tw_tp_vmwrite_out", TW_PART_ACCESS, 1},
    {"tw_tp_open_in", TW_PART_ACCESS, 1},
    {"tw_tp_open_out", TW_PART_ACCESS, 1},
    {"tw_tp_unshare_in", TW_PART_USERNS, 1},
    {"tw_tp_unshare_out", TW_PART_USERNS, 1},
    {"tw_tp_clone_in", TW_PART_USERNS, 1},
    {"tw_tp_clone_out", TW_PART_USERNS, 1},
    {"tw_tp_clone3_in", TW_PART_USERNS, 1},
    {"tw_tp_clone3_out", TW_PART_USERNS, 1},
    {"tw_tp_ioctl_in", TW_PART_FLAGS, 1},
    {"tw_tp_ioctl_out", TW_PART_FLAGS, 1},
    {"tw_tp_module_in", TW_PART_MODULE, 1},
    {"tw_tp_module_out", TW_PART_MODULE, 1},
    {"tw_tp_fmodule_in", TW_PART_MODULE, 1},
    {"tw_tp_fmodule_out", TW_PART_MODULE, 1},
    {"tw_tp_secret_openat", TW_PART_SECRET, 1},
    {"tw_tp_secret_openat2", TW_PART_SECRET, 1},
    {"tw_tp_secret_open", TW_PART_SECRET, 1},
    {"tw_tp_setxattr_out", TW_PART_CAPS, 1},
    {"tw_tp_lsetxattr_out", TW_PART_CAPS, 1},
    {"tw_tp_fsetxattr_out", TW_PART_CAPS, 1},
    {"tw_tp_setxattrat_out", TW_PART_CAPS, 1},
    {"tw_tp_setuid_out", TW_PART_CREDS, 1},
    {"tw_tp_setreuid_out", TW_PART_CREDS, 1},
    {"tw_tp_setresuid_out", TW_PART_CREDS, 1},
    {"tw_tp_setgid_out", TW_PART_CREDS, 1},
    {"tw_tp_setresgid_out", TW_PART_CREDS, 1},
    {"tw_tp_capset_out", TW_PART_CREDS, 1},
    {"tw_tp_mmap_out", TW_PART_SHARED_MAP, 1},
    {"tw_tp_mprotect_out", TW_PART_SHARED_MAP, 1},
};
#define NPARTS (sizeof parts / sizeof parts[0])

static const char *core_names[] = {"tw_exec", "tw_fork", "tw_exit"};

/* Opens the object with only the optional programs `want` marks loaded
 * (and the needed ones unless `probe`); NULL with the error in `err_code`
 * when the kernel refuses it. */
static struct tarnwick_bpf *load_with(const int want[NPARTS], int probe, int *err_code)
{
    struct tarnwick_bpf *s = tarnwick_bpf__open();
    if (!s) {
        *err_code = -errno;
        return NULL;
    }
    for (size_t i = 0; probe && i < sizeof core_names / sizeof core_names[0]; i++)
        bpf_program__set_autoload(bpf_object__find_program_by_name(s->obj, core_names[i]), false);
    for (size_t i = 0; i < NPARTS; i++) {
        struct bpf_program *p = bpf_object__find_program_by_name(s->obj, parts[i].name);
        if (p && !want[i])
            bpf_program__set_autoload(p, false);
    }
    *err_code = tarnwick_bpf__load(s);
    if (*err_code != 0) {
        tarnwick_bpf__destroy(s);
        return NULL;
    }
    return s;
}

/* The ids of tracepoints ("category/name"), -1 for one that cannot be
 * found. Read from tracefs where it is mounted; where it is not, a child
 * mounts it in a mount namespace of its own (private, so nothing shows
 * outside it), reads them and exits: the machine's mounts stay as they
 * were. */
static void tracepoint_ids(const char *names[], size_t n, long ids[])
{
    static const char *roots[] = {"/sys/kernel/tracing/events", "/sys/kernel/debug/tracing/events"};
    for (size_t i = 0; i < n; i++)
        ids[i] = -1;
    const char *root = NULL;
    for (size_t r = 0; r < 2 && !root; r++) {
        if (access(roots[r], F_OK) == 0)
            root = roots[r];
    }
    int pipefd[2] = {-1, -1};
    pid_t child = -1;
    if (!root) {
        if (pipe2(pipefd, O_CLOEXEC) != 0)
            return;
        child = fork();
        if (child < 0) {
            close(pipefd[0]);
            close(pipefd[1]);
            return;
        }
        if (child > 0) {
            close(pipefd[1]);
            size_t got = 0;
            while (got < n * sizeof(long)) {
                ssize_t r = read(pipefd[0], (char *)ids + got, n * sizeof(long) - got);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                got += (size_t)r;
            }
            if (got < n * sizeof(long)) {
                for (size_t i = 0; i < n; i++)
                    ids[i] = -1;
            }
            close(pipefd[0]);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        close(pipefd[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0
            || mount("tracefs", "/sys/kernel/tracing", "tracefs", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) != 0)
            _exit(1);
        root = roots[0];
    }
    for (size_t i = 0; i < n; i++) {
        char path[256];
        snprintf(path, sizeof path, "%s/%s/id", root, names[i]);
        FILE *f = fopen(path, "re");
        if (!f)
            continue;
        if (fscanf(f, "%ld", &ids[i]) != 1)
            ids[i] = -1;
        fclose(f);
    }
    if (child == 0) {
        ssize_t w = write(pipefd[1], ids, n * sizeof(long));
        _exit(w == (ssize_t)(n * sizeof(long)) ? 0 : 1);
    }
}

/* Attaches a tracepoint program by the tracepoint's id. */
static struct bpf_link *attach_tracepoint(struct bpf_program *p, long id)
{
    if (id < 0)
        return NULL;
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = (unsigned long long)id;
    attr.sample_period = 1;
    attr.wakeup_events = 1;
    int pfd = (int)syscall(SYS_perf_event_open, &attr, -1, 0, -1, PERF_FLAG_FD_CLOEXEC);
    if (pfd < 0)
        return NULL;
    struct bpf_link *link = bpf_program__attach_perf_event(p, pfd);
    if (!link) {
        close(pfd);
        return NULL;
    }
    return link;
}

struct tw_bpf *tw_bpf_open(tw_bpf_record_fn fn, void *ctx, unsigned *missing, char *err, size_t errlen)
{
    *missing = 0;
    last_message[0] = 0;
    libbpf_set_print(keep_message);
    int want[NPARTS];
    for (size_t i = 0; i < NPARTS; i++)
        want[i] = 1;
    /* Each tier of optional programs is tried alone first (cheap: without
     * the large needed ones), and in a tier the kernel refuses, each
     * program on its own, so one refusal (a hook this kernel lacks, a
     * verifier that will not take it) costs only itself. Then everything
     * that passed is loaded together, the needed programs once. */
    for (int tier = 0; tier < 2; tier++) {
        int group[NPARTS] = {0};
        for (size_t i = 0; i < NPARTS; i++)
            group[i] = parts[i].tier == tier;
        int code = 0;
        struct tarnwick_bpf *t = load_with(group, 1, &code);
        if (t) {
            tarnwick_bpf__destroy(t);
            continue;
        }
        for (size_t i = 0; i < NPARTS; i++) {
            if (parts[i].tier != tier)
                continue;
            int one[NPARTS] = {0};
            one[i] = 1;
            t = load_with(one, 1, &code);
            want[i] = t != NULL;
            tarnwick_bpf__destroy(t);
        }
    }
    int err_code = 0;
    struct tarnwick_bpf *s = load_with(want, 0, &err_code);
    if (!s) {
        snprintf(err, errlen, "the kernel refused the BPF programs (%s%s%s)", strerror(-err_code),
                 last_message[0] ? ": " : "", last_message);
        return NULL;
    }
    struct tw_bpf *b = calloc(1, sizeof *b);
    if (!b) {
        tarnwick_bpf__destroy(s);
        snprintf(err, errlen, "out of memory");
        return NULL;
    }
    b->skel = s;
    /* The core programs must attach; the optional ones may not. Every
     * attachment is kept, so closing detaches it: a link left behind would
     * keep its program running for the rest of the process. */
    struct bpf_program *core[] = {s->progs.tw_exec, s->progs.tw_fork, s->progs.tw_exit};
    for (size_t i = 0; i < sizeof core / sizeof core[0]; i++) {
        struct bpf_link *link = bpf_program__attach(core[i]);
        if (!link) {
            snprintf(err, errlen, "cannot attach %s (%s)", bpf_program__name(core[i]), strerror(errno));
            tw_bpf_close(b);
            return NULL;
        }
        b->links[b->nlinks++] = link;
    }
    unsigned have = 0;
    unsigned lacking = 0;
    const char *tp_names[NPARTS];
    long tp_ids[NPARTS];
    size_t tp_count = 0;
    size_t tp_index[NPARTS];
    for (int tier = 0; tier < 2; tier++) {
        if (tier == 1) {
            /* The tracepoints of the parts still missing, found at once. */
            for (size_t i = 0; i < NPARTS; i++) {
                struct bpf_program *p = bpf_object__find_program_by_name(s->obj, parts[i].name);
                if (parts[i].tier != 1 || !p || !want[i] || (parts[i].bits & have))
                    continue;
                const char *sec = bpf_program__section_name(p);
                tp_index[i] = tp_count;
                tp_names[tp_count++] = strncmp(sec, "tracepoint/", 11) == 0 ? sec + 11 : sec;
            }
            if (tp_count > 0)
                tracepoint_ids(tp_names, tp_count, tp_ids);
        }
        unsigned tier_have = 0;
        for (size_t i = 0; i < NPARTS; i++) {
            if (parts[i].tier != tier)
                continue;
            struct bpf_program *p = bpf_object__find_program_by_name(s->obj, parts[i].name);
            if (tier == 1 && (parts[i].bits & have))
                continue;
            struct bpf_link *link = NULL;
            if (p && want[i] && b->nlinks < TW_MAX_LINKS)
                link = tier == 0 ? bpf_program__attach(p) : attach_tracepoint(p, tp_ids[tp_index[i]]);
            if (link) {
                b->links[b->nlinks++] = link;
                tier_have |= parts[i].bits;
            } else {
                lacking |= parts[i].bits;
            }
        }
        have |= tier_have;
    }
    /* A part counts as had when any of its programs runs, save the 32-bit
     * ones, which are missing when any of them is. */
    *missing = (lacking & ~have) | (lacking & TW_PART_COMPAT);
    b->ring = ring_buffer__new(bpf_map__fd(s->maps.events), fn, ctx, NULL);
    if (!b->ring) {
        snprintf(err, errlen, "cannot map the ring buffer (%s)", strerror(errno));
        tw_bpf_close(b);
        return NULL;
    }
    return b;
}

int tw_bpf_fd(const struct tw_bpf *b)
{
    return ring_buffer__epoll_fd(b->ring);
}

int tw_bpf_consume(struct tw_bpf *b)
{
    return ring_buffer__consume(b->ring);
}

unsigned long long tw_bpf_lost(const struct tw_bpf *b)
{
    unsigned long long lost = 0;
    return tw_bpf_lost_count(b, &lost) == 0 ? lost : 0;
}

int tw_bpf_lost_count(const struct tw_bpf *b, unsigned long long *lost)
{
    int ncpu = libbpf_num_possible_cpus();
    if (ncpu <= 0)
        return ncpu < 0 ? ncpu : -EINVAL;
    if (ncpu > 4096)
        return -E2BIG;
    unsigned long long values[4096];
    unsigned key = 0;
    if (bpf_map_lookup_elem(bpf_map__fd(b->skel->maps.lost), &key, values) != 0)
        return errno ? -errno : -EIO;
    unsigned long long sum = 0;
    for (int i = 0; i < ncpu; i++)
        sum += values[i];
    *lost = sum;
    return 0;
}

void tw_bpf_close(struct tw_bpf *b)
{
    if (!b)
        return;
    ring_buffer__free(b->ring);
    for (size_t i = 0; i < b->nlinks; i++)
        bpf_link__destroy(b->links[i]);
    tarnwick_bpf__destroy(b->skel);
    free(b);
}

int tw_bpf_set_inodes(struct tw_bpf *b, const unsigned long long *inodes, const unsigned char *marks, size_t n)
{
    int fd = bpf_map__fd(b->skel->maps.secret_inodes);
    for (size_t i = 0; i < n; i++) {
        if (bpf_map_update_elem(fd, &inodes[i], &marks[i], BPF_ANY) != 0)
            return errno ? -errno : -EIO;
    }
    /* Then the ones no longer listed. A key is deleted only after the walk
     * has moved past it, so the walk does not lose its place. */
    unsigned long long key = 0;
    unsigned long long next = 0;
    unsigned long long stale = 0;
    int have_stale = 0;
    int first = 1;
    while (bpf_map_get_next_key(fd, first ? NULL : &key, &next) == 0) {
        first = 0;
        if (have_stale)
            bpf_map_delete_elem(fd, &stale);
        have_stale = 0;
        int listed = 0;
        for (size_t i = 0; i < n && !listed; i++)
            listed = inodes[i] == next;
        if (!listed) {
            stale = next;
            have_stale = 1;
        }
        key = next;
    }
    if (have_stale)
        bpf_map_delete_elem(fd, &stale);
    return 0;
}

#else

struct tw_bpf {
    int unused;
};

struct tw_bpf *tw_bpf_open(tw_bpf_record_fn fn, void *ctx, unsigned *missing, char *err, size_t errlen)
{
    (void)fn;
    (void)ctx;
    *missing = 0;
    snprintf(err, errlen, "the engine was built without BPF support");
    return NULL;
}

int tw_bpf_fd(const struct tw_bpf *b)
{
    (void)b;
    return -1;
}

int tw_bpf_consume(struct tw_bpf *b)
{
    (void)b;
    return -1;
}

unsigned long long tw_bpf_lost(const struct tw_bpf *b)
{
    (void)b;
    return 0;
}

int tw_bpf_lost_count(const struct tw_bpf *b, unsigned long long *lost)
{
    (void)b;
    (void)lost;
    return -ENOSYS;
}

void tw_bpf_close(struct tw_bpf *b)
{
    (void)b;
}

int tw_bpf_set_inodes(struct tw_bpf *b, const unsigned long long *inodes, const unsigned char *marks, size_t n)
{
    (void)b;
    (void)inodes;
    (void)marks;
    (void)n;
    return -ENOSYS;
}

#endif
