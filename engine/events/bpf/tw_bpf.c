/* SPDX-License-Identifier: MIT */
#include "tw_bpf.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifdef TARNWICK_HAVE_BPF

#include "tarnwick.skel.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#define TW_MAX_LINKS 8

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

/* The optional programs and what each one brings. */
struct part {
    unsigned bits;
    int tcp; /* the TCP program, else the system-call one */
};
static const struct part parts[] = {
    {TW_PART_STDIO | TW_PART_UDP | TW_PART_MEMFD, 0},
    {TW_PART_TCP, 1},
};

static struct bpf_program *part_program(struct tarnwick_bpf *s, const struct part *p)
{
    return p->tcp ? s->progs.tw_tcp_state : s->progs.tw_syscall;
}

struct tw_bpf *tw_bpf_open(tw_bpf_record_fn fn, void *ctx, unsigned *missing, char *err, size_t errlen)
{
    *missing = 0;
    last_message[0] = 0;
    libbpf_set_print(keep_message);
    struct tarnwick_bpf *s = NULL;
    /* A part the running kernel cannot take (a hook it lacks, a verifier
     * that refuses it) is left out and the rest tried again, the least
     * needed first. */
    int err_code = 0;
    for (size_t drop = 0; drop <= sizeof parts / sizeof parts[0]; drop++) {
        s = tarnwick_bpf__open();
        if (!s) {
            snprintf(err, errlen, "cannot open the BPF object (%s)", strerror(errno));
            return NULL;
        }
        for (size_t i = 0; i < drop; i++)
            bpf_program__set_autoload(part_program(s, &parts[i]), false);
        err_code = tarnwick_bpf__load(s);
        if (err_code == 0) {
            for (size_t i = 0; i < drop; i++)
                *missing |= parts[i].bits;
            break;
        }
        tarnwick_bpf__destroy(s);
        s = NULL;
    }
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
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
        if (*missing & parts[i].bits)
            continue;
        struct bpf_link *link = bpf_program__attach(part_program(s, &parts[i]));
        if (link)
            b->links[b->nlinks++] = link;
        else
            *missing |= parts[i].bits;
    }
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

#endif
