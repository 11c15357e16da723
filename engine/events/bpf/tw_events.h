/* SPDX-License-Identifier: MIT OR GPL-2.0-only */
/*
 * The records the kernel side sends through the ring buffer, shared by the
 * BPF programs (tarnwick.bpf.c) and the engine that reads them. Plain C with
 * fixed-width fields, so both compilers lay them out alike. Every record
 * starts with `kind`.
 */
#ifndef TARNWICK_TW_EVENTS_H
#define TARNWICK_TW_EVENTS_H

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

#define TW_PATH_MAX 512     /* path components, leaf first, each ending in NUL */
#define TW_PATH_HALF 256
#define TW_NAME_MAX 256     /* the file name exec was given, the #! interpreter */
#define TW_ARGS_MAX 16384   /* argv, NUL separated; a record carries only what argv fills */
#define TW_ENV_MAX 256      /* one loader variable's value */
#define TW_MEMFD_NAME 64
#define TW_SOCKS_MAX 8      /* internet sockets an exec record lists */
#define TW_FDS_SCANNED 64   /* descriptors looked at for them */

enum tw_kind {
    TW_EXEC = 1,
    TW_FORK = 2,
    TW_EXIT = 3,
    TW_STDIO = 4,   /* dup2/dup3 onto descriptor 0, 1 or 2 */
    TW_CONNECT = 5, /* TCP connect or first UDP datagram to a peer */
    TW_MEMFD = 6,   /* memfd_create */
    TW_SOCK_CLOSE = 7, /* a reported socket's last descriptor closed */
    TW_ACCESS = 8,  /* one process asking for another's memory (ptrace attach, /proc/<pid>/mem, process_vm_*) */
    TW_MODULE = 9,  /* init_module / finit_module, refused ones included */
    TW_USERNS = 10, /* a new user namespace */
    TW_INODE_FLAGS = 11, /* FS_IOC_SETFLAGS asking for immutable or append-only */
    TW_SECRET_OPEN = 12, /* a file of the engine's secret list opened */
    TW_FILE_CAPS = 13,   /* security.capability set on a file */
    TW_CREDS = 14,       /* uid, gid or capabilities gained through a system call */
    TW_SHARED_MAP = 15,  /* a file mapped shared and writable */
};

/* What an inode of the engine's map stands for (bits of its value). */
#define TW_INODE_SECRET 1   /* a secret file: its opens are reported */
#define TW_INODE_FOLDER 2   /* a folder whose files' writable shared mappings are reported */

enum tw_fd_kind {
    TW_FD_NONE = 0,
    TW_FD_FILE = 1,
    TW_FD_PIPE = 2,
    TW_FD_FIFO = 3,
    TW_FD_SOCKET = 4,
    TW_FD_CHR = 5,
    TW_FD_OTHER = 6,
};

#define TW_FD_ACCEPTED 1 /* a TCP connection this machine accepted (passive open) */

/* What one of descriptors 0-2 is. */
struct tw_fd {
    __u64 ino;
    __u32 rdev;     /* character devices, kernel encoding (major << 20 | minor) */
    __u16 family;   /* sockets: AF_INET, AF_INET6, AF_UNIX, ... */
    __u16 dport;    /* host order */
    __u16 sport;
    __u8 kind;      /* enum tw_fd_kind */
    __u8 sotype;    /* SOCK_STREAM, SOCK_DGRAM, ... */
    __u8 state;     /* TCP state */
    __u8 sflags;    /* TW_FD_* flags of a socket */
    __u8 pad[2];
    __u8 daddr[16]; /* IPv4 in the first four bytes */
};

#define TW_PATH_DETACHED 1  /* the walk ended outside the process's root (memfd, another namespace) */
#define TW_PATH_TRUNCATED 2 /* deeper than the walk goes, or longer than the buffer */

/* A path as components from the leaf up, each ending in NUL. */
struct tw_path {
    __u16 len;
    __u16 flags;
    __u32 pad;
    char buf[TW_PATH_MAX];
};

/* The executable file of a new program image. */
struct tw_file {
    __u64 ino;
    __u64 size;
    __u64 dir_ino;
    __u32 dev;       /* kernel encoding */
    __u32 mode;
    __u32 uid;
    __u32 nlink;
    __u32 dir_mode;
    __u32 dir_uid;
    __u32 fs_magic;
    __u32 seals;     /* memfd seals (F_SEAL_*) */
};

#define TW_EXEC_ARGS_TRUNCATED 1 /* argv was longer than args holds */
#define TW_EXEC_SOCKS_MORE 2     /* more internet sockets than socks holds, or descriptors past the scanned ones */

struct tw_exec {
    __u32 kind;
    __u32 pid;
    __u32 ppid;
    __u32 uid;
    __u64 start_ns;  /* start_boottime */
    __u64 parent_start_ns;
    char comm[16];
    struct tw_file exe;
    struct tw_fd fds[3];
    /* The internet sockets the new image holds (close-on-exec ones are
     * already closed here), by inode. */
    __u64 socks[TW_SOCKS_MAX];
    __u32 nsocks;
    __u32 flags;            /* TW_EXEC_* */
    __u32 args_total;       /* argv's whole length, even when cut */
    __u8 parent_holds;      /* bit n: the parent holds the other end of descriptor n (same pipe inode) */
    __u8 pad2[3];
    __u16 args_len;
    __u16 env_len[3];
    char filename[TW_NAME_MAX]; /* the name exec was given */
    char interp[TW_NAME_MAX];   /* the interpreter of a #! script, else the same as filename */
    char env[3][TW_ENV_MAX];    /* LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH */
    struct tw_path exe_path;
    struct tw_path cwd;         /* only when filename is relative */
    char args[TW_ARGS_MAX];     /* last: the record ends args_len bytes into it */
};

struct tw_fork {
    __u32 kind;
    __u32 pid;
    __u32 ppid;
    __u32 uid;      /* the real uid both hold at the fork */
    __u64 start_ns;
    __u64 parent_start_ns;
    struct tw_fd fds[3];
};

struct tw_exit {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 uid;      /* the real uid it ends with */
    __u32 pad;
};

struct tw_stdio {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 newfd;
    __u32 pad;
    struct tw_fd fd;
};

struct tw_connect {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u64 sock_ino;
    __u32 uid;
    __u16 family;
    __u16 dport;
    __u16 sport;
    __u8 proto;      /* IPPROTO_TCP or IPPROTO_UDP */
    __u8 pad;
    __u8 daddr[16];
    char comm[16];
};

struct tw_memfd {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u64 creator_ino;
    __u32 creator_dev;
    __u32 flags;
    char name[TW_MEMFD_NAME];
};

struct tw_sock_close {
    __u32 kind;
    __u32 pad;
    __u64 sock_ino;
};

#define TW_ACCESS_ATTACH 0x02   /* PTRACE_MODE_ATTACH: may change the target */
#define TW_ACCESS_FSCREDS 0x08  /* through a file (/proc/<pid>/mem) */
#define TW_ACCESS_REALCREDS 0x10 /* through a system call (ptrace, process_vm_*) */

struct tw_access {
    __u32 kind;
    __u32 pid;          /* the one asking */
    __u64 start_ns;
    __u32 target;
    __u32 mode;         /* PTRACE_MODE_* */
    __u64 target_start_ns;
    __u32 uid;
    __u32 target_uid;
    __s32 ret;          /* the kernel's answer: 0 allowed, else the error */
    __u32 pad;
    char comm[16];
};

struct tw_module {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 uid;
    __u32 from_file;    /* finit_module */
    __s64 ret;          /* the kernel's answer (0: loaded) */
    __u64 file_ino;     /* finit_module's file */
    __u32 file_dev;
    __u32 pad;
};

struct tw_userns {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 uid;
    __u32 pad;
};

struct tw_inode_flags {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u64 ino;
    __u32 dev;
    __u32 flags;        /* FS_*_FL asked for */
    __u32 uid;
    __u32 pad;
    struct tw_path path;
};

/* A successful open of a file whose inode is in the engine's secret
 * list (the engine checks the device: the kernel side knows inodes only). */
struct tw_secret_open {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u64 ino;
    __u32 dev;          /* kernel encoding */
    __u32 uid;          /* the reader's real uid */
    __u32 euid;
    __u32 file_uid;
    __u32 f_flags;      /* O_* of the open */
    __u32 pad;
    char comm[16];
    struct tw_path path;
};

#define TW_CAPS_VALUE 24    /* struct vfs_cap_data, revision 3 */

/* security.capability written to a file (setxattr and its kin), with the
 * value the caller gave. The file is `name` taken from `path` (the
 * caller's working folder or the folder descriptor's), or `path` itself
 * when `name` is empty (fsetxattr, a name relative to nothing). */
struct tw_file_caps {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 uid;
    __u32 size;         /* the value's length as given */
    __u8 value[TW_CAPS_VALUE];
    char name[TW_NAME_MAX];
    struct tw_path path;
};

enum tw_creds_call {
    TW_CREDS_SETUID = 1,
    TW_CREDS_SETREUID,
    TW_CREDS_SETRESUID,
    TW_CREDS_SETGID,
    TW_CREDS_SETREGID,
    TW_CREDS_SETRESGID,
    TW_CREDS_CAPSET,
};

/* A process's credentials before and after a set*id or capset call that
 * gave it uid or gid 0 or more effective capabilities. */
struct tw_creds {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u32 call;         /* enum tw_creds_call */
    __u32 old_uid;
    __u32 old_euid;
    __u32 old_gid;
    __u32 old_egid;
    __u32 new_uid;
    __u32 new_euid;
    __u32 new_gid;
    __u32 new_egid;
    __u32 pad;
    __u64 old_caps;     /* effective */
    __u64 new_caps;
    char comm[16];
};

/* mmap with MAP_SHARED and PROT_WRITE of a file the kernel side found
 * worth a look: executable bits, another owner than the caller's
 * effective uid, a secret, or a file in a folder of the engine's map. */
struct tw_shared_map {
    __u32 kind;
    __u32 pid;
    __u64 start_ns;
    __u64 ino;
    __u32 dev;
    __u32 uid;
    __u32 euid;
    __u32 file_uid;
    __u32 file_mode;
    __u32 prot;
    __u32 flags;
    __u32 marks;        /* TW_INODE_* of the file and its folder in the map */
    char comm[16];
    struct tw_path path;
};

#endif
