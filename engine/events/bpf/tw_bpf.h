/* SPDX-License-Identifier: MIT */
/*
 * The engine's handle on its BPF programs: load, attach, read the ring
 * buffer. A C interface, so the skeleton bpftool generates and libbpf's
 * headers stay in one C file. Built without BPF support, every call fails
 * with a reason and the engine takes its fallback path.
 */
#ifndef TARNWICK_TW_BPF_H
#define TARNWICK_TW_BPF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Programs whose absence costs only part of the picture. */
enum tw_bpf_part {
    TW_PART_STDIO = 1u << 0,   /* dup2/dup3 onto the standard streams */
    TW_PART_TCP = 1u << 1,     /* TCP connects */
    TW_PART_UDP = 1u << 2,     /* first UDP datagram to a peer */
    TW_PART_MEMFD = 1u << 3,   /* memfd_create */
    TW_PART_CLOSE = 1u << 4,   /* sockets closing */
    TW_PART_ACCESS = 1u << 5,  /* ptrace attach, /proc/<pid>/mem, process_vm_* */
    TW_PART_MODULE = 1u << 6,  /* kernel module loads */
    TW_PART_USERNS = 1u << 7,  /* new user namespaces */
    TW_PART_FLAGS = 1u << 8,   /* immutable and append-only flags set */
    TW_PART_COMPAT = 1u << 9,  /* the same for 32-bit programs (memfd, modules, flags) */
    TW_PART_SECRET = 1u << 10, /* opens of the secret files */
    TW_PART_CAPS = 1u << 11,   /* file capabilities set */
    TW_PART_CREDS = 1u << 12,  /* credentials gained outside an exec */
    TW_PART_SHARED_MAP = 1u << 13, /* files mapped shared and writable */
};

struct tw_bpf;
/* Called with each record; a non-zero return stops the current read. */
typedef int (*tw_bpf_record_fn)(void *ctx, void *data, size_t size);

/* Loads and attaches the programs. NULL on failure, with the reason in
 * `err`. `missing` receives the tw_bpf_part bits that could not be had. */
struct tw_bpf *tw_bpf_open(tw_bpf_record_fn fn, void *ctx, unsigned *missing, char *err, size_t errlen);
/* A descriptor that turns readable when records wait. */
int tw_bpf_fd(const struct tw_bpf *b);
/* Hands every waiting record to the callback; the count, or < 0 on error. */
int tw_bpf_consume(struct tw_bpf *b);
/* Records the kernel side dropped for want of room. */
unsigned long long tw_bpf_lost(const struct tw_bpf *b);
/* The same into `lost`: 0, or a negative errno when the counter cannot be
 * read (then `lost` is left alone), so that not knowing never reads as
 * "nothing lost". */
int tw_bpf_lost_count(const struct tw_bpf *b, unsigned long long *lost);
void tw_bpf_close(struct tw_bpf *b);
/* Makes `inodes` (with their TW_INODE_* marks) the inodes the kernel side
 * looks for: secret files whose opens it reports, folders whose files'
 * writable shared mappings it reports. New ones are added before old ones
 * go, so nothing in both lists is missed meanwhile. 0, or a negative
 * errno. */
int tw_bpf_set_inodes(struct tw_bpf *b, const unsigned long long *inodes, const unsigned char *marks, size_t n);

#ifdef __cplusplus
}
#endif

#endif
