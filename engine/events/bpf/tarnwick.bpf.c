// SPDX-License-Identifier: MIT OR GPL-2.0-only
/*
 * The engine's kernel side: program starts, forks, exits, standard streams
 * turned into something else, outbound connections and memfds, each sent as
 * one record through a ring buffer the moment the kernel makes it, so a
 * program that exits at once is seen whole. CO-RE: compiled once against
 * the build machine's types, relocated to the running kernel's at load.
 */
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "tw_events.h"

char LICENSE[] SEC("license") = "Dual MIT/GPL";

#define S_IFMT 00170000
#define S_IFSOCK 0140000
#define S_IFREG 0100000
#define S_IFCHR 0020000
#define S_IFIFO 0010000
#define AF_INET 2
#define AF_INET6 10
#define PIPEFS_MAGIC 0x50495045
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define TMPFS_MAGIC 0x01021994
#define HUGETLBFS_MAGIC 0x958458f6
#define TCP_SYN_SENT 2
#define TCP_SYN_RECV 3
#define TCP_FIN_WAIT1 4
#define TCP_CLOSE 7
#define TCP_CLOSE_WAIT 8
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define SOCK_DGRAM 2
#define PATH_DEPTH 24
#define ENV_STRINGS 1024

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 2 << 20);
} events SEC(".maps");

/* Records the ring buffer had no room for. */
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} lost SEC(".maps");

/* One UDP socket's peers already reported, so only a first datagram is. */
struct udp_key {
    __u64 sk;
    __u8 addr[16];
    __u16 port;
    __u16 pad[3];
};
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, struct udp_key);
    __type(value, __u8);
} udp_seen SEC(".maps");

/* Sockets a connect record named, so their closing is reported (and no
 * other socket's). */
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, __u8);
} reported_socks SEC(".maps");

/* Where an exec record is put together before the used part of it goes
 * into the ring buffer (too large for the stack, mostly unused argv room).
 * A few per CPU, each claimed before use: on a preemptible kernel another
 * exec on the same CPU may run while one is half written. */
#define EXEC_SLOTS 4
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, EXEC_SLOTS);
    __type(key, __u32);
    __type(value, struct tw_exec);
} exec_scratch SEC(".maps");

struct exec_claims {
    __u64 busy[EXEC_SLOTS];
};
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct exec_claims);
} exec_busy SEC(".maps");

/* The same sockets by their struct sock, so a TCP connection's end is
 * known after the socket has left its file. */
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, __u64);
} reported_tcp SEC(".maps");

/* TCP connections opened passively (accepted from a listener), by their
 * struct sock: a service's client, not a connection a program made. */
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, __u8);
} accepted SEC(".maps");

/* Each process's credentials when it started its program (a fork's are
 * its parent's), so a set*id call is judged against them. */
struct exec_creds {
    __u32 uid;
    __u32 euid;
    __u32 gid;
    __u32 egid;
    __u64 caps;
    __u64 pad;
};
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 32768);
    __type(key, __u32);
    __type(value, struct exec_creds);
} exec_creds SEC(".maps");

static __always_inline void keep_creds(struct task_struct *task, __u32 tgid)
{
    const struct cred *cr = BPF_CORE_READ(task, real_cred);
    struct exec_creds c = {};
    c.uid = BPF_CORE_READ(cr, uid.val);
    c.euid = BPF_CORE_READ(cr, euid.val);
    c.gid = BPF_CORE_READ(cr, gid.val);
    c.egid = BPF_CORE_READ(cr, egid.val);
    BPF_CORE_READ_INTO(&c.caps, cr, cap_effective);
    bpf_map_update_elem(&exec_creds, &tgid, &c, BPF_ANY);
}

/* Room for one environment string while the loader variables are looked for. */
struct env_scratch {
    char str[TW_ENV_MAX + 16];
    char val[3][TW_ENV_MAX];
    __u16 len[3];
};
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct env_scratch);
} scratch SEC(".maps");

static __always_inline void count_lost(void)
{
    __u32 k = 0;
    __u64 *v = bpf_map_lookup_elem(&lost, &k);
    if (v)
        __sync_fetch_and_add(v, 1);
}

static __always_inline struct mount *real_mount_of(struct vfsmount *vm)
{
    return (struct mount *)((char *)vm - bpf_core_field_offset(struct mount, mnt));
}

/* The path of `d` on `vm` as the process `task` sees it, leaf first. */
static __always_inline void walk_path(struct tw_path *out, struct dentry *d, struct vfsmount *vm,
                                      struct task_struct *task)
{
    struct dentry *root_d = BPF_CORE_READ(task, fs, root.dentry);
    struct vfsmount *root_m = BPF_CORE_READ(task, fs, root.mnt);
    struct mount *m = real_mount_of(vm);
    __u32 off = 0;

    out->len = 0;
    out->flags = 0;
    for (int i = 0; i < PATH_DEPTH; i++) {
        if (d == root_d && vm == root_m) {
            out->len = off;
            return;
        }
        struct dentry *mnt_root = BPF_CORE_READ(vm, mnt_root);
        struct dentry *parent = BPF_CORE_READ(d, d_parent);
        if (d == mnt_root || d == parent) {
            struct mount *pm = BPF_CORE_READ(m, mnt_parent);
            if (pm == m) {
                out->flags |= TW_PATH_DETACHED;
                /* A file of an internal mount (a memfd) is its own root:
                 * its name is all the path it has. */
                if (off == 0) {
                    long n = bpf_probe_read_kernel_str(&out->buf[0], TW_PATH_HALF, BPF_CORE_READ(d, d_name.name));
                    if (n > 0)
                        off = n;
                }
                out->len = off;
                return;
            }
            d = BPF_CORE_READ(m, mnt_mountpoint);
            m = pm;
            vm = (struct vfsmount *)((char *)pm + bpf_core_field_offset(struct mount, mnt));
            continue;
        }
        if (off >= TW_PATH_HALF)
            break;
        const unsigned char *name = BPF_CORE_READ(d, d_name.name);
        long n = bpf_probe_read_kernel_str(&out->buf[off & (TW_PATH_HALF - 1)], TW_PATH_HALF, name);
        if (n <= 0)
            break;
        off += n;
        d = parent;
    }
    out->flags |= TW_PATH_TRUNCATED;
    out->len = off < TW_PATH_MAX ? off : TW_PATH_MAX;
}

static __always_inline void fd_facts(struct tw_fd *out, struct file *f)
{
    /* Ring-buffer memory holds whatever the last record there left. */
    __builtin_memset(out, 0, sizeof(*out));
    if (!f) {
        out->kind = TW_FD_NONE;
        return;
    }
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    __u32 mode = BPF_CORE_READ(ino, i_mode);
    __u32 fmt = mode & S_IFMT;
    out->ino = BPF_CORE_READ(ino, i_ino);
    if (fmt == S_IFSOCK) {
        struct socket *sock = (struct socket *)BPF_CORE_READ(f, private_data);
        struct sock *sk = BPF_CORE_READ(sock, sk);
        out->kind = TW_FD_SOCKET;
        out->sotype = (__u8)BPF_CORE_READ(sock, type);
        if (!sk)
            return;
        out->family = BPF_CORE_READ(sk, __sk_common.skc_family);
        out->state = BPF_CORE_READ(sk, __sk_common.skc_state);
        out->dport = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
        out->sport = BPF_CORE_READ(sk, __sk_common.skc_num);
        __u64 key = (__u64)sk;
        if (bpf_map_lookup_elem(&accepted, &key))
            out->sflags |= TW_FD_ACCEPTED;
        if (out->family == AF_INET) {
            __be32 a = BPF_CORE_READ(sk, __sk_common.skc_daddr);
            __builtin_memcpy(out->daddr, &a, 4);
        } else if (out->family == AF_INET6) {
            BPF_CORE_READ_INTO(&out->daddr, sk, __sk_common.skc_v6_daddr);
        }
    } else if (fmt == S_IFIFO) {
        __u64 magic = BPF_CORE_READ(ino, i_sb, s_magic);
        out->kind = magic == PIPEFS_MAGIC ? TW_FD_PIPE : TW_FD_FIFO;
    } else if (fmt == S_IFCHR) {
        out->kind = TW_FD_CHR;
        out->rdev = BPF_CORE_READ(ino, i_rdev);
    } else if (fmt == S_IFREG) {
        out->kind = TW_FD_FILE;
    } else {
        out->kind = TW_FD_OTHER;
    }
}

static __always_inline struct file *fd_file(struct task_struct *task, __u32 fd)
{
    struct fdtable *fdt = BPF_CORE_READ(task, files, fdt);
    if (!fdt || fd >= BPF_CORE_READ(fdt, max_fds))
        return 0;
    struct file **arr = BPF_CORE_READ(fdt, fd);
    struct file *f = 0;
    bpf_probe_read_kernel(&f, sizeof(f), &arr[fd]);
    return f;
}

static __always_inline void stdio_facts(struct tw_fd fds[3], struct task_struct *task)
{
    for (__u32 i = 0; i < 3; i++)
        fd_facts(&fds[i], fd_file(task, i));
}

static __always_inline void file_facts(struct tw_file *out, struct file *f)
{
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    struct dentry *d = BPF_CORE_READ(f, f_path.dentry);
    struct inode *dir = BPF_CORE_READ(d, d_parent, d_inode);
    out->ino = BPF_CORE_READ(ino, i_ino);
    out->size = BPF_CORE_READ(ino, i_size);
    out->dev = BPF_CORE_READ(ino, i_sb, s_dev);
    out->mode = BPF_CORE_READ(ino, i_mode);
    out->uid = BPF_CORE_READ(ino, i_uid.val);
    out->nlink = BPF_CORE_READ(ino, __i_nlink);
    out->fs_magic = (__u32)BPF_CORE_READ(ino, i_sb, s_magic);
    out->dir_ino = BPF_CORE_READ(dir, i_ino);
    out->dir_mode = BPF_CORE_READ(dir, i_mode);
    out->dir_uid = BPF_CORE_READ(dir, i_uid.val);
    out->seals = 0;
    if (out->fs_magic == TMPFS_MAGIC || out->fs_magic == HUGETLBFS_MAGIC) {
        struct shmem_inode_info *info =
            (struct shmem_inode_info *)((char *)ino - bpf_core_field_offset(struct shmem_inode_info, vfs_inode));
        out->seals = BPF_CORE_READ(info, seals);
    }
}

struct sock_scan {
    struct file **arr;
    __u32 max;
    __u32 n;
    __u32 more;
    __u64 socks[TW_SOCKS_MAX];
};

static long sock_step(__u32 i, void *data)
{
    struct sock_scan *c = data;
    if (i >= c->max)
        return 1;
    struct file *f = 0;
    bpf_probe_read_kernel(&f, sizeof(f), &c->arr[i]);
    if (!f)
        return 0;
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    if ((BPF_CORE_READ(ino, i_mode) & S_IFMT) != S_IFSOCK)
        return 0;
    struct socket *sock = (struct socket *)BPF_CORE_READ(f, private_data);
    __u16 family = BPF_CORE_READ(sock, sk, __sk_common.skc_family);
    if (family != AF_INET && family != AF_INET6)
        return 0;
    if (c->n >= TW_SOCKS_MAX) {
        c->more = 1;
        return 1;
    }
    c->socks[c->n & (TW_SOCKS_MAX - 1)] = BPF_CORE_READ(ino, i_ino);
    c->n++;
    return 0;
}

/* The internet sockets among the first descriptors of `task`, by inode:
 * what the new image still holds after close-on-exec. */
static __always_inline void exec_sockets(struct tw_exec *e, struct task_struct *task)
{
    e->nsocks = 0;
    e->flags = 0;
    __builtin_memset(e->socks, 0, sizeof(e->socks));
    struct fdtable *fdt = BPF_CORE_READ(task, files, fdt);
    if (!fdt)
        return;
    struct sock_scan c = {};
    c.max = BPF_CORE_READ(fdt, max_fds);
    c.arr = BPF_CORE_READ(fdt, fd);
    bpf_loop(TW_FDS_SCANNED, sock_step, &c, 0);
    if (c.more)
        e->flags |= TW_EXEC_SOCKS_MORE;
    if (c.max > TW_FDS_SCANNED) {
        /* Descriptors past the scanned ones: any still open may be a
         * socket the record does not list. */
        unsigned long *open = BPF_CORE_READ(fdt, open_fds);
        __u32 words = c.max / 64;
        for (__u32 w = 1; w < 16; w++) {
            if (w >= words)
                break;
            unsigned long bits = 0;
            bpf_probe_read_kernel(&bits, sizeof(bits), &open[w]);
            if (bits) {
                e->flags |= TW_EXEC_SOCKS_MORE;
                break;
            }
        }
        if (words > 16)
            e->flags |= TW_EXEC_SOCKS_MORE;
    }
    __builtin_memcpy(e->socks, c.socks, sizeof(e->socks));
    e->nsocks = c.n;
}

struct holds_scan {
    struct file **arr;
    __u32 max;
    __u32 bits;
    struct inode *mine[3];
};

static long holds_step(__u32 i, void *data)
{
    struct holds_scan *c = data;
    if (i >= c->max)
        return 1;
    struct file *f = 0;
    bpf_probe_read_kernel(&f, sizeof(f), &c->arr[i]);
    if (!f)
        return 0;
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    /* The other end: the parent writes what the child reads on 0, and
     * reads what it writes on 1 and 2 (sharing the child's own end, as an
     * inherited output does, is no channel between them). */
    __u32 mode = BPF_CORE_READ(f, f_mode);
    if (ino == c->mine[0] && (mode & FMODE_WRITE))
        c->bits |= 1;
    if (ino == c->mine[1] && (mode & FMODE_READ))
        c->bits |= 2;
    if (ino == c->mine[2] && (mode & FMODE_READ))
        c->bits |= 4;
    return 0;
}

/* Bit n set when `parent` holds the other end of the pipe that is
 * descriptor n of `task`. */
static __always_inline __u8 parent_holds(struct task_struct *task, struct task_struct *parent)
{
    struct holds_scan c = {};
    for (__u32 i = 0; i < 3; i++) {
        struct file *f = fd_file(task, i);
        /* Only pipes: a terminal or file both hold says nothing. */
        if (f && BPF_CORE_READ(f, f_inode, i_sb, s_magic) == PIPEFS_MAGIC)
            c.mine[i] = BPF_CORE_READ(f, f_inode);
    }
    if (!c.mine[0] && !c.mine[1] && !c.mine[2])
        return 0;
    struct fdtable *fdt = BPF_CORE_READ(parent, files, fdt);
    if (!fdt)
        return 0;
    c.max = BPF_CORE_READ(fdt, max_fds);
    c.arr = BPF_CORE_READ(fdt, fd);
    bpf_loop(TW_FDS_SCANNED, holds_step, &c, 0);
    return (__u8)c.bits;
}

struct env_walk {
    unsigned long p;
    unsigned long end;
};

static __always_inline int prefix_is(const char *s, const char *want, int n)
{
    for (int i = 0; i < n; i++) {
        if (s[i] != want[i])
            return 0;
    }
    return 1;
}

static long env_step(__u32 i, void *data)
{
    struct env_walk *w = data;
    __u32 k = 0;
    struct env_scratch *s = bpf_map_lookup_elem(&scratch, &k);
    if (!s || w->p >= w->end)
        return 1;
    long n = bpf_probe_read_user_str(s->str, sizeof(s->str), (const void *)w->p);
    if (n <= 0)
        return 1;
    /* A string longer than the buffer is read on from where it was cut. */
    w->p += n < (long)sizeof(s->str) ? n : n - 1;
    if (s->str[0] != 'L' || s->str[1] != 'D' || s->str[2] != '_')
        return 0;
    int slot = -1;
    int skip = 0;
    if (prefix_is(s->str, "LD_PRELOAD=", 11)) {
        slot = 0;
        skip = 11;
    } else if (prefix_is(s->str, "LD_AUDIT=", 9)) {
        slot = 1;
        skip = 9;
    } else if (prefix_is(s->str, "LD_LIBRARY_PATH=", 16)) {
        slot = 2;
        skip = 16;
    }
    if (slot < 0 || slot > 2)
        return 0;
    /* The last definition is the one the loader sees. */
    long got = bpf_probe_read_kernel_str(s->val[slot], TW_ENV_MAX, s->str + (skip & 31));
    s->len[slot] = got > 0 ? got - 1 : 0;
    return 0;
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(tw_exec, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
    keep_creds(task, BPF_CORE_READ(task, tgid));
    __u32 zero = 0;
    struct exec_claims *claims = bpf_map_lookup_elem(&exec_busy, &zero);
    if (!claims)
        return 0;
    __u32 slot = EXEC_SLOTS;
    for (__u32 i = 0; i < EXEC_SLOTS; i++) {
        if (__sync_val_compare_and_swap(&claims->busy[i], 0, 1) == 0) {
            slot = i;
            break;
        }
    }
    if (slot >= EXEC_SLOTS) {
        count_lost();
        return 0;
    }
    struct tw_exec *e = bpf_map_lookup_elem(&exec_scratch, &slot);
    if (!e) {
        *(volatile __u64 *)&claims->busy[slot & (EXEC_SLOTS - 1)] = 0;
        return 0;
    }
    e->kind = TW_EXEC;
    e->pid = BPF_CORE_READ(task, tgid);
    e->ppid = BPF_CORE_READ(task, real_parent, tgid);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->start_ns = BPF_CORE_READ(task, start_boottime);
    e->parent_start_ns = BPF_CORE_READ(task, real_parent, start_boottime);
    bpf_get_current_comm(e->comm, sizeof(e->comm));

    struct file *exe = BPF_CORE_READ(bprm, file);
    file_facts(&e->exe, exe);
    walk_path(&e->exe_path, BPF_CORE_READ(exe, f_path.dentry), BPF_CORE_READ(exe, f_path.mnt), task);
    stdio_facts(e->fds, task);
    exec_sockets(e, task);
    e->parent_holds = parent_holds(task, BPF_CORE_READ(task, real_parent));
    e->pad2[0] = e->pad2[1] = e->pad2[2] = 0;

    bpf_probe_read_kernel_str(e->filename, sizeof(e->filename), BPF_CORE_READ(bprm, filename));
    bpf_probe_read_kernel_str(e->interp, sizeof(e->interp), BPF_CORE_READ(bprm, interp));
    e->cwd.len = 0;
    e->cwd.flags = 0;
    if (e->filename[0] != '/')
        walk_path(&e->cwd, BPF_CORE_READ(task, fs, pwd.dentry), BPF_CORE_READ(task, fs, pwd.mnt), task);

    struct mm_struct *mm = BPF_CORE_READ(task, mm);
    unsigned long as = BPF_CORE_READ(mm, arg_start);
    unsigned long ae = BPF_CORE_READ(mm, arg_end);
    __u64 alen = ae > as ? ae - as : 0;
    e->args_total = alen > 0xffffffffull ? 0xffffffffu : (__u32)alen;
    if (alen > TW_ARGS_MAX) {
        alen = TW_ARGS_MAX;
        e->flags |= TW_EXEC_ARGS_TRUNCATED;
    }
    /* Keeps the bound where the verifier can see it. */
    asm volatile("%0 &= 0x7fff" : "+r"(alen));
    e->args_len = 0;
    if (alen > 0 && alen <= TW_ARGS_MAX && bpf_probe_read_user(e->args, alen, (const void *)as) == 0)
        e->args_len = (__u16)alen;

    /* The loader variables, from the new image's environment before any
     * of its code runs (so a library cannot hide itself by wiping them). */
    __u32 k = 0;
    struct env_scratch *s = bpf_map_lookup_elem(&scratch, &k);
    e->env_len[0] = e->env_len[1] = e->env_len[2] = 0;
    if (s) {
        s->len[0] = s->len[1] = s->len[2] = 0;
        struct env_walk w = {BPF_CORE_READ(mm, env_start), BPF_CORE_READ(mm, env_end)};
        bpf_loop(ENV_STRINGS, env_step, &w, 0);
        for (int i = 0; i < 3; i++) {
            __u16 n = s->len[i];
            if (n > 0 && n < TW_ENV_MAX) {
                bpf_probe_read_kernel(e->env[i], TW_ENV_MAX, s->val[i]);
                e->env_len[i] = n;
            }
        }
    }
    __u64 used = e->args_len;
    if (used > TW_ARGS_MAX)
        used = TW_ARGS_MAX;
    if (bpf_ringbuf_output(&events, e, sizeof(*e) - TW_ARGS_MAX + used, 0) != 0)
        count_lost();
    *(volatile __u64 *)&claims->busy[slot & (EXEC_SLOTS - 1)] = 0;
    return 0;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(tw_fork, struct task_struct *parent, struct task_struct *child)
{
    if (BPF_CORE_READ(child, pid) != BPF_CORE_READ(child, tgid))
        return 0; /* a thread */
    __u32 ptgid = BPF_CORE_READ(parent, tgid);
    __u32 ctgid = BPF_CORE_READ(child, tgid);
    struct exec_creds *pc = bpf_map_lookup_elem(&exec_creds, &ptgid);
    if (pc) {
        struct exec_creds copy;
        __builtin_memcpy(&copy, pc, sizeof(copy));
        bpf_map_update_elem(&exec_creds, &ctgid, &copy, BPF_ANY);
    } else {
        keep_creds(child, ctgid);
    }
    struct tw_fork *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_FORK;
    e->pid = BPF_CORE_READ(child, tgid);
    e->ppid = BPF_CORE_READ(parent, tgid);
    e->uid = BPF_CORE_READ(child, real_cred, uid.val);
    e->start_ns = BPF_CORE_READ(child, start_boottime);
    e->parent_start_ns = BPF_CORE_READ(parent, group_leader, start_boottime);
    stdio_facts(e->fds, child);
    bpf_ringbuf_submit(e, 0);
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(tw_exit, struct task_struct *task)
{
    if (BPF_CORE_READ(task, pid) != BPF_CORE_READ(task, tgid))
        return 0;
    __u32 tgid = BPF_CORE_READ(task, tgid);
    bpf_map_delete_elem(&exec_creds, &tgid);
    struct tw_exit *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_EXIT;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->pad = 0;
    bpf_ringbuf_submit(e, 0);
    return 0;
}

/* One of the standard descriptors replaced, once the kernel has done it:
 * dup2 and dup3, native or 32-bit. */
SEC("fexit/do_dup2")
int BPF_PROG(tw_dup, struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags, int ret)
{
    if (ret < 0 || fd > 2 || !file)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_stdio *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_STDIO;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->newfd = fd;
    e->pad = 0;
    fd_facts(&e->fd, file);
    bpf_ringbuf_submit(e, 0);
    return 0;
}

static __always_inline void send_connect(struct sock *sk, __u16 family, const __u8 *addr, __u16 dport, __u8 proto)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_connect *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_CONNECT;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->family = family;
    e->dport = dport;
    e->sport = BPF_CORE_READ(sk, __sk_common.skc_num);
    e->proto = proto;
    e->pad = 0;
    __builtin_memcpy(e->daddr, addr, 16);
    e->sock_ino = BPF_CORE_READ(sk, sk_socket, file, f_inode, i_ino);
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    __u64 ino = e->sock_ino;
    bpf_ringbuf_submit(e, 0);
    if (ino) {
        __u8 one = 1;
        bpf_map_update_elem(&reported_socks, &ino, &one, BPF_ANY);
        __u64 key = (__u64)sk;
        bpf_map_update_elem(&reported_tcp, &key, &ino, BPF_ANY);
    }
}

static __always_inline void send_close(__u64 ino)
{
    struct tw_sock_close *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    e->kind = TW_SOCK_CLOSE;
    e->pad = 0;
    e->sock_ino = ino;
    bpf_ringbuf_submit(e, 0);
}

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(tw_tcp_state, const struct sock *csk, const int oldstate, const int newstate)
{
    struct sock *sk = (struct sock *)csk;
    if (newstate == TCP_SYN_RECV) {
        /* A listener's new child: what it carries was accepted. */
        __u64 key = (__u64)sk;
        __u8 one = 1;
        bpf_map_update_elem(&accepted, &key, &one, BPF_ANY);
        return 0;
    }
    if (newstate == TCP_CLOSE) {
        __u64 key = (__u64)sk;
        bpf_map_delete_elem(&accepted, &key);
    }
    if (newstate == TCP_CLOSE || newstate == TCP_FIN_WAIT1 || newstate == TCP_CLOSE_WAIT) {
        /* Closed by either side: the connection no longer carries
         * anything to or from its peer. */
        __u64 key = (__u64)sk;
        __u64 *ino = bpf_map_lookup_elem(&reported_tcp, &key);
        if (ino) {
            __u64 i = *ino;
            bpf_map_delete_elem(&reported_tcp, &key);
            send_close(i);
        }
        return 0;
    }
    if (newstate != TCP_SYN_SENT)
        return 0;
    __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
    __u8 addr[16] = {};
    if (family == AF_INET) {
        __be32 a = BPF_CORE_READ(sk, __sk_common.skc_daddr);
        __builtin_memcpy(addr, &a, 4);
    } else if (family == AF_INET6) {
        BPF_CORE_READ_INTO(&addr, sk, __sk_common.skc_v6_daddr);
    } else {
        return 0;
    }
    send_connect(sk, family, addr, bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport)), IPPROTO_TCP);
    return 0;
}

/* The peer of a datagram socket once the kernel has taken it: the address
 * it copied for sendto/sendmsg, else the one connect set on the socket.
 * Reported once per socket and peer, and only when the kernel accepted the
 * datagram or the connect, so a UDP beacon is seen at its first packet. */
static __always_inline void on_udp(struct sock *sk, const void *kaddr, int user)
{
    __u16 skfamily = BPF_CORE_READ(sk, __sk_common.skc_family);
    if (skfamily != AF_INET && skfamily != AF_INET6)
        return;
    struct udp_key key = {};
    __u16 family = skfamily;
    if (kaddr) {
        struct sockaddr_in6 sa = {};
        long rc = user ? bpf_probe_read_user(&sa, sizeof(struct sockaddr_in), kaddr)
                       : bpf_probe_read_kernel(&sa, sizeof(struct sockaddr_in), kaddr);
        if (rc != 0)
            return;
        family = sa.sin6_family;
        key.port = bpf_ntohs(sa.sin6_port);
        if (family == AF_INET) {
            struct sockaddr_in *sa4 = (struct sockaddr_in *)&sa;
            __builtin_memcpy(key.addr, &sa4->sin_addr, 4);
        } else if (family == AF_INET6) {
            rc = user ? bpf_probe_read_user(&sa, sizeof(sa), kaddr) : bpf_probe_read_kernel(&sa, sizeof(sa), kaddr);
            if (rc != 0)
                return;
            __builtin_memcpy(key.addr, &sa.sin6_addr, 16);
        } else {
            return;
        }
    } else {
        key.port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
        if (skfamily == AF_INET) {
            __be32 a = BPF_CORE_READ(sk, __sk_common.skc_daddr);
            __builtin_memcpy(key.addr, &a, 4);
        } else {
            BPF_CORE_READ_INTO(&key.addr, sk, __sk_common.skc_v6_daddr);
        }
    }
    if (key.port == 0)
        return;
    key.sk = (__u64)sk;
    __u8 one = 1;
    if (bpf_map_update_elem(&udp_seen, &key, &one, BPF_NOEXIST) != 0)
        return; /* already reported */
    send_connect(sk, family, key.addr, key.port, IPPROTO_UDP);
}

SEC("fexit/udp_sendmsg")
int BPF_PROG(tw_udp_send, struct sock *sk, struct msghdr *msg, size_t len, int ret)
{
    if (ret >= 0)
        on_udp(sk, BPF_CORE_READ(msg, msg_name), 0);
    return 0;
}

SEC("fexit/udpv6_sendmsg")
int BPF_PROG(tw_udp6_send, struct sock *sk, struct msghdr *msg, size_t len, int ret)
{
    if (ret >= 0)
        on_udp(sk, BPF_CORE_READ(msg, msg_name), 0);
    return 0;
}

SEC("fexit/ip4_datagram_connect")
int BPF_PROG(tw_udp_connect, struct sock *sk, struct sockaddr *uaddr, int addr_len, int ret)
{
    if (ret == 0 && BPF_CORE_READ(sk, sk_protocol) == IPPROTO_UDP)
        on_udp(sk, 0, 0);
    return 0;
}

SEC("fexit/ip6_datagram_connect")
int BPF_PROG(tw_udp6_connect, struct sock *sk, struct sockaddr *uaddr, int addr_len, int ret)
{
    if (ret == 0 && BPF_CORE_READ(sk, sk_protocol) == IPPROTO_UDP)
        on_udp(sk, 0, 0);
    return 0;
}

static __always_inline int on_memfd(const void *uname, __u64 flags)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_memfd *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_MEMFD;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->flags = (__u32)flags;
    struct inode *ino = BPF_CORE_READ(task, mm, exe_file, f_inode);
    e->creator_ino = BPF_CORE_READ(ino, i_ino);
    e->creator_dev = BPF_CORE_READ(ino, i_sb, s_dev);
    if (bpf_probe_read_user_str(e->name, sizeof(e->name), uname) < 0)
        e->name[0] = 0;
    bpf_ringbuf_submit(e, 0);
    return 0;
}

#if defined(__TARGET_ARCH_arm64)
#define SYS(name) "__arm64_sys_" #name
#else
#define SYS(name) "__x64_sys_" #name
#endif

/* memfd_create, native and 32-bit, once the kernel made the file. The
 * name is read back from the caller's memory. */
SEC("fexit/" SYS(memfd_create))
int BPF_PROG(tw_memfd, const struct pt_regs *regs, long ret)
{
    if (ret >= 0)
        on_memfd((const void *)PT_REGS_PARM1_CORE_SYSCALL(regs), PT_REGS_PARM2_CORE_SYSCALL(regs));
    return 0;
}

#if defined(__TARGET_ARCH_x86)
SEC("fexit/__ia32_sys_memfd_create")
int BPF_PROG(tw_memfd32, const struct pt_regs *regs, long ret)
{
    if (ret >= 0)
        on_memfd((const void *)(unsigned long)(__u32)BPF_CORE_READ(regs, bx), (__u32)BPF_CORE_READ(regs, cx));
    return 0;
}
#endif

/* The last descriptor of a socket a connect record named went away: the
 * connection is no longer anybody's. */
SEC("fentry/sock_close")
int BPF_PROG(tw_sock_close, struct inode *inode, struct file *filp)
{
    __u64 ino = BPF_CORE_READ(inode, i_ino);
    if (!bpf_map_lookup_elem(&reported_socks, &ino))
        return 0;
    bpf_map_delete_elem(&reported_socks, &ino);
    send_close(ino);
    return 0;
}

#define PTRACE_MODE_ATTACH 0x02

/* A process asking to change another's memory or registers: ptrace
 * attach or seize, /proc/<pid>/mem opened, process_vm_readv/writev,
 * pidfd_getfd. Refused requests are reported too, with the answer. */
SEC("fexit/security_ptrace_access_check")
int BPF_PROG(tw_access, struct task_struct *child, unsigned int mode, int ret)
{
    if (!(mode & PTRACE_MODE_ATTACH))
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_access *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_ACCESS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->target = BPF_CORE_READ(child, tgid);
    e->target_start_ns = BPF_CORE_READ(child, group_leader, start_boottime);
    e->target_uid = BPF_CORE_READ(child, real_cred, uid.val);
    e->mode = mode;
    e->ret = ret;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    bpf_ringbuf_submit(e, 0);
    return 0;
}

static __always_inline void on_module(int from_file, long ret, long fd)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_module *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_MODULE;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->from_file = from_file;
    e->ret = ret;
    if (from_file && fd >= 0 && fd < 0x10000) {
        struct file *f = fd_file(task, (__u32)fd);
        if (f) {
            struct inode *ino = BPF_CORE_READ(f, f_inode);
            e->file_ino = BPF_CORE_READ(ino, i_ino);
            e->file_dev = BPF_CORE_READ(ino, i_sb, s_dev);
        }
    }
    bpf_ringbuf_submit(e, 0);
}

/* Kernel module loads, refused ones included (a kernel built without
 * modules answers every one with ENOSYS, and still sees the attempt). */
SEC("fexit/" SYS(init_module))
int BPF_PROG(tw_module, const struct pt_regs *regs, long ret)
{
    on_module(0, ret, -1);
    return 0;
}

SEC("fexit/" SYS(finit_module))
int BPF_PROG(tw_fmodule, const struct pt_regs *regs, long ret)
{
    on_module(1, ret, (long)PT_REGS_PARM1_CORE_SYSCALL(regs));
    return 0;
}

#if defined(__TARGET_ARCH_x86)
SEC("fexit/__ia32_sys_init_module")
int BPF_PROG(tw_module32, const struct pt_regs *regs, long ret)
{
    on_module(0, ret, -1);
    return 0;
}
#endif

#if defined(__TARGET_ARCH_x86)
SEC("fexit/__ia32_sys_finit_module")
int BPF_PROG(tw_fmodule32, const struct pt_regs *regs, long ret)
{
    on_module(1, ret, (long)(int)BPF_CORE_READ(regs, bx));
    return 0;
}
#endif

/* A new user namespace (unshare, clone), once the kernel made it. */
SEC("fexit/create_user_ns")
int BPF_PROG(tw_userns, struct cred *new, int ret)
{
    if (ret != 0)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_userns *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_USERNS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->pad = 0;
    bpf_ringbuf_submit(e, 0);
    return 0;
}

#define FS_IOC_SETFLAGS 0x40086602
#define FS_IOC32_SETFLAGS 0x40046602
#define FS_IMMUTABLE_FL 0x10
#define FS_APPEND_FL 0x20

static __always_inline void on_setflags(struct file *file, unsigned int cmd, unsigned long arg)
{
    if (cmd != FS_IOC_SETFLAGS && cmd != FS_IOC32_SETFLAGS)
        return;
    __u32 flags = 0;
    if (bpf_probe_read_user(&flags, sizeof(flags), (const void *)arg) != 0)
        return;
    if (!(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        return;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_inode_flags *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    struct inode *ino = BPF_CORE_READ(file, f_inode);
    e->kind = TW_INODE_FLAGS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->ino = BPF_CORE_READ(ino, i_ino);
    e->dev = BPF_CORE_READ(ino, i_sb, s_dev);
    e->flags = flags;
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->pad = 0;
    walk_path(&e->path, BPF_CORE_READ(file, f_path.dentry), BPF_CORE_READ(file, f_path.mnt), task);
    bpf_ringbuf_submit(e, 0);
}

/* chattr +i / +a: only the flag-setting request is looked at. */
SEC("fentry/security_file_ioctl")
int BPF_PROG(tw_ioctl, struct file *file, unsigned int cmd, unsigned long arg)
{
    on_setflags(file, cmd, arg);
    return 0;
}

SEC("fentry/security_file_ioctl_compat")
int BPF_PROG(tw_ioctl32, struct file *file, unsigned int cmd, unsigned long arg)
{
    on_setflags(file, cmd, arg);
    return 0;
}

/* ---- Secrets read, file capabilities set, credentials gained ---------- */

/* The inodes of the engine's secret files (shadow, private keys, browser
 * and cloud credential stores) and of the folders whose files' writable
 * shared mappings matter (persistence places, system code), filled and
 * kept current by the engine; the value says which (TW_INODE_*). An open
 * is looked up here before anything else is read of it. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 8192); /* 4,096 secrets at most, and the folders */
    __type(key, __u64);
    __type(value, __u8);
} secret_inodes SEC(".maps");

#define O_PATH 010000000

static __always_inline void on_open(struct task_struct *task, struct file *f)
{
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    __u64 key = BPF_CORE_READ(ino, i_ino);
    __u8 *mark = bpf_map_lookup_elem(&secret_inodes, &key);
    if (!mark || !(*mark & TW_INODE_SECRET))
        return;
    __u32 flags = BPF_CORE_READ(f, f_flags);
    if (flags & O_PATH)
        return; /* a handle, not a read */
    struct tw_secret_open *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_SECRET_OPEN;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->ino = key;
    e->dev = BPF_CORE_READ(ino, i_sb, s_dev);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->euid = BPF_CORE_READ(task, real_cred, euid.val);
    e->file_uid = BPF_CORE_READ(ino, i_uid.val);
    e->f_flags = flags;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    walk_path(&e->path, BPF_CORE_READ(f, f_path.dentry), BPF_CORE_READ(f, f_path.mnt), task);
    bpf_ringbuf_submit(e, 0);
}

/* Every open that passed the security checks, whatever call made it
 * (native or 32-bit). */
SEC("fexit/security_file_open")
int BPF_PROG(tw_secret, struct file *file, int ret)
{
    if (ret == 0)
        on_open((struct task_struct *)bpf_get_current_task_btf(), file);
    return 0;
}

#define XATTR_CAPS_LEN 20 /* "security.capability" and its NUL */

static __always_inline int is_caps_name(const char *kname)
{
    static const char want[XATTR_CAPS_LEN] = "security.capability";
    for (int i = 0; i < XATTR_CAPS_LEN; i++) {
        if (kname[i] != want[i])
            return 0;
    }
    return 1;
}

/* A file capability set, once the kernel has taken it (every caller,
 * 32-bit ones included). The file is known by its dentry only: its name,
 * not the whole path. */
SEC("fexit/vfs_setxattr")
int BPF_PROG(tw_caps, void *idmap, struct dentry *dentry, const char *name, const void *value, size_t size,
             int flags, int ret)
{
    if (ret != 0)
        return 0;
    char n[XATTR_CAPS_LEN] = {};
    if (bpf_probe_read_kernel_str(n, sizeof(n), name) != XATTR_CAPS_LEN || !is_caps_name(n))
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_file_caps *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_FILE_CAPS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->size = (__u32)size;
    bpf_probe_read_kernel(e->value, size < TW_CAPS_VALUE ? size : TW_CAPS_VALUE, value);
    bpf_probe_read_kernel_str(e->name, sizeof(e->name), BPF_CORE_READ(dentry, d_name.name));
    e->path.flags = TW_PATH_DETACHED;
    bpf_ringbuf_submit(e, 0);
    return 0;
}

/* New credentials taking effect, by whatever path: set*id, capset, or a
 * kernel exploit calling commit_creds itself. An exec's own change (a
 * set-uid program) is the exec record's to tell. Only gains are sent. */
SEC("fentry/commit_creds")
int BPF_PROG(tw_creds, struct cred *new)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    if (BPF_CORE_READ_BITFIELD_PROBED(task, in_execve))
        return 0;
    const struct cred *old = BPF_CORE_READ(task, real_cred);
    __u32 ou = BPF_CORE_READ(old, uid.val), oeu = BPF_CORE_READ(old, euid.val);
    __u32 og = BPF_CORE_READ(old, gid.val), oeg = BPF_CORE_READ(old, egid.val);
    __u32 nu = BPF_CORE_READ(new, uid.val), neu = BPF_CORE_READ(new, euid.val);
    __u32 ng = BPF_CORE_READ(new, gid.val), neg = BPF_CORE_READ(new, egid.val);
    __u64 oc = 0, nc = 0;
    BPF_CORE_READ_INTO(&oc, old, cap_effective);
    BPF_CORE_READ_INTO(&nc, new, cap_effective);
    /* Capabilities over a user namespace of one's own are no gain on the
     * machine (every sandbox holds them). */
    if (BPF_CORE_READ(new, user_ns, level) != 0)
        nc = oc;
    if (!((nu == 0 && ou != 0) || (neu == 0 && oeu != 0) || (ng == 0 && og != 0) || (neg == 0 && oeg != 0)
          || (nc & ~oc) != 0))
        return 0;
    struct tw_creds *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_CREDS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->old_uid = ou;
    e->old_euid = oeu;
    e->old_gid = og;
    e->old_egid = oeg;
    e->new_uid = nu;
    e->new_euid = neu;
    e->new_gid = ng;
    e->new_egid = neg;
    e->old_caps = oc;
    e->new_caps = nc;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    bpf_ringbuf_submit(e, 0);
    return 0;
}

#define MAP_SHARED 0x01
#define MAP_ANONYMOUS 0x20
#define PROT_WRITE 0x2

/* A file mapped shared and writable: reported when it has an executable
 * bit, is not the caller's (by effective uid), is a secret, or lies in a
 * folder of the map. Anything else (a database's own files, an editor's)
 * stops here. */
static __always_inline void on_shared_map(struct task_struct *task, struct file *f, unsigned long prot,
                                          unsigned long flags)
{
    if (!f || !(flags & MAP_SHARED) || (flags & MAP_ANONYMOUS) || !(prot & PROT_WRITE))
        return;
    struct inode *ino = BPF_CORE_READ(f, f_inode);
    __u32 mode = BPF_CORE_READ(ino, i_mode);
    if ((mode & S_IFMT) != S_IFREG)
        return;
    __u32 owner = BPF_CORE_READ(ino, i_uid.val);
    __u32 euid = BPF_CORE_READ(task, cred, euid.val);
    __u64 key = BPF_CORE_READ(ino, i_ino);
    __u32 marks = 0;
    __u8 *m = bpf_map_lookup_elem(&secret_inodes, &key);
    if (m)
        marks |= *m & TW_INODE_SECRET;
    __u64 dkey = BPF_CORE_READ(f, f_path.dentry, d_parent, d_inode, i_ino);
    m = bpf_map_lookup_elem(&secret_inodes, &dkey);
    if (m)
        marks |= *m & TW_INODE_FOLDER;
    if (!(mode & 0111) && owner == euid && !marks)
        return;
    struct tw_shared_map *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_SHARED_MAP;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->ino = key;
    e->dev = BPF_CORE_READ(ino, i_sb, s_dev);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->euid = euid;
    e->file_uid = owner;
    e->file_mode = mode;
    e->prot = (__u32)prot;
    e->flags = (__u32)flags;
    e->marks = marks;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    walk_path(&e->path, BPF_CORE_READ(f, f_path.dentry), BPF_CORE_READ(f, f_path.mnt), task);
    bpf_ringbuf_submit(e, 0);
}

/* Every mmap of a file once the kernel made it (native and 32-bit). */
SEC("fexit/vm_mmap_pgoff")
int BPF_PROG(tw_shared_map, struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
             unsigned long flag, unsigned long pgoff, unsigned long ret)
{
    if (ret >= (unsigned long)-4095)
        return 0;
    on_shared_map((struct task_struct *)bpf_get_current_task_btf(), file, prot, flag);
    return 0;
}

#define VM_SHARED 0x08

/* A shared mapping made writable after the fact (mprotect adding
 * PROT_WRITE), judged as a writable shared mapping made at once. */
SEC("fexit/security_file_mprotect")
int BPF_PROG(tw_shared_mprotect, struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot, int ret)
{
    if (ret != 0 || !(prot & PROT_WRITE) || !(BPF_CORE_READ(vma, vm_flags) & VM_SHARED))
        return 0;
    on_shared_map((struct task_struct *)bpf_get_current_task_btf(), BPF_CORE_READ(vma, vm_file), prot, MAP_SHARED);
    return 0;
}

/* ---- The same through the system calls' own tracepoints ----------------
 * For kernels that cannot attach programs to functions (no BPF
 * trampolines): each call's entry keeps its arguments for its exit, which
 * acts once the kernel has answered. Only the calls named here run a
 * program. Needs tracefs to find the tracepoints (the loader mounts one
 * where it sees none), and sees 64-bit callers only. */

struct sc_enter {
    __u64 ent;
    __s32 nr;
    __u32 pad;
    unsigned long args[6];
};

struct sc_exit {
    __u64 ent;
    __s32 nr;
    __u32 pad;
    long ret;
};

enum stash_what {
    ST_DUP = 1,
    ST_MEMFD,
    ST_CONNECT,
    ST_SENDTO,
    ST_SENDMSG,
    ST_PTRACE,
    ST_VMWRITE,
    ST_MEMOPEN,
    ST_USERNS,
    ST_IOCTL,
    ST_MODULE,
    ST_FMODULE,
};

struct stash {
    __u32 what;
    __u32 target;
    unsigned long args[6];
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, __u64);
    __type(value, struct stash);
} stashed SEC(".maps");

/* Tracer and target already reported for pokes, so a debugger's stream of
 * breakpoints is one record. */
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 4096);
    __type(key, __u64);
    __type(value, __u8);
} pokes_seen SEC(".maps");

/* Keeps the first `n` arguments (a constant): a system call's record holds
 * only its own arguments, and the kernel refuses a program that reads past
 * them. */
static __always_inline void keep(__u32 what, __u32 target, const struct sc_enter *c, int n)
{
    struct stash st = {};
    st.what = what;
    st.target = target;
    if (n > 0)
        st.args[0] = c->args[0];
    if (n > 1)
        st.args[1] = c->args[1];
    if (n > 2)
        st.args[2] = c->args[2];
    if (n > 3)
        st.args[3] = c->args[3];
    if (n > 4)
        st.args[4] = c->args[4];
    if (n > 5)
        st.args[5] = c->args[5];
    __u64 id = bpf_get_current_pid_tgid();
    bpf_map_update_elem(&stashed, &id, &st, BPF_ANY);
}

/* The stash of this thread's call when it is of kind `what`, taken out. */
static __always_inline int take(__u32 what, struct stash *out)
{
    __u64 id = bpf_get_current_pid_tgid();
    struct stash *st = bpf_map_lookup_elem(&stashed, &id);
    if (!st)
        return 0;
    int ok = st->what == what;
    if (ok)
        __builtin_memcpy(out, st, sizeof(*out));
    bpf_map_delete_elem(&stashed, &id);
    return ok;
}

static __always_inline void send_stdio(struct task_struct *task, __u32 fd, struct file *file)
{
    struct tw_stdio *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    e->kind = TW_STDIO;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->newfd = fd;
    e->pad = 0;
    fd_facts(&e->fd, file);
    bpf_ringbuf_submit(e, 0);
}

SEC("tracepoint/syscalls/sys_enter_dup2")
int tw_tp_dup2_in(struct sc_enter *c)
{
    if (c->args[1] <= 2 && c->args[0] != c->args[1])
        keep(ST_DUP, 0, c, 2);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_dup3")
int tw_tp_dup3_in(struct sc_enter *c)
{
    if (c->args[1] <= 2 && c->args[0] != c->args[1])
        keep(ST_DUP, 0, c, 3);
    return 0;
}

static __always_inline int dup_out(struct sc_exit *c)
{
    struct stash st;
    if (!take(ST_DUP, &st) || c->ret < 0 || c->ret > 2)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)c->ret);
    if (f)
        send_stdio(task, (__u32)c->ret, f);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_dup2")
int tw_tp_dup2_out(struct sc_exit *c)
{
    return dup_out(c);
}

SEC("tracepoint/syscalls/sys_exit_dup3")
int tw_tp_dup3_out(struct sc_exit *c)
{
    return dup_out(c);
}

SEC("tracepoint/syscalls/sys_enter_memfd_create")
int tw_tp_memfd_in(struct sc_enter *c)
{
    keep(ST_MEMFD, 0, c, 2);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_memfd_create")
int tw_tp_memfd_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_MEMFD, &st) && c->ret >= 0)
        on_memfd((const void *)st.args[0], st.args[1]);
    return 0;
}

/* The datagram socket behind descriptor `fd` of the caller, or NULL. */
static __always_inline struct sock *dgram_sock(__u64 fd)
{
    if (fd > 0xffff)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)fd);
    if (!f || (BPF_CORE_READ(f, f_inode, i_mode) & S_IFMT) != S_IFSOCK)
        return 0;
    struct socket *sock = (struct socket *)BPF_CORE_READ(f, private_data);
    if (BPF_CORE_READ(sock, type) != SOCK_DGRAM)
        return 0;
    return BPF_CORE_READ(sock, sk);
}

SEC("tracepoint/syscalls/sys_enter_connect")
int tw_tp_connect_in(struct sc_enter *c)
{
    keep(ST_CONNECT, 0, c, 3);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_connect")
int tw_tp_connect_out(struct sc_exit *c)
{
    struct stash st;
    if (!take(ST_CONNECT, &st) || c->ret != 0)
        return 0;
    struct sock *sk = dgram_sock(st.args[0]);
    if (sk)
        on_udp(sk, 0, 0); /* the peer the kernel set on the socket */
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_sendto")
int tw_tp_sendto_in(struct sc_enter *c)
{
    keep(ST_SENDTO, 0, c, 6);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_sendto")
int tw_tp_sendto_out(struct sc_exit *c)
{
    struct stash st;
    if (!take(ST_SENDTO, &st) || c->ret < 0)
        return 0;
    struct sock *sk = dgram_sock(st.args[0]);
    if (sk)
        on_udp(sk, (const void *)st.args[4], 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_sendmsg")
int tw_tp_sendmsg_in(struct sc_enter *c)
{
    keep(ST_SENDMSG, 0, c, 3);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_sendmsg")
int tw_tp_sendmsg_out(struct sc_exit *c)
{
    struct stash st;
    if (!take(ST_SENDMSG, &st) || c->ret < 0)
        return 0;
    struct sock *sk = dgram_sock(st.args[0]);
    if (!sk)
        return 0;
    struct user_msghdr msg = {};
    if (bpf_probe_read_user(&msg, sizeof(msg), (const void *)st.args[1]) != 0)
        return 0;
    on_udp(sk, msg.msg_name, 1);
    return 0;
}

static __always_inline void send_access(__u32 target, __u32 mode, long ret)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_access *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_ACCESS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->target = target; /* start time and uid are looked up by the engine */
    e->target_uid = (__u32)-1;
    e->mode = mode;
    e->ret = (__s32)ret;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    bpf_ringbuf_submit(e, 0);
}

#define PTRACE_POKETEXT 4
#define PTRACE_POKEDATA 5
#define PTRACE_POKEUSER 6
#define PTRACE_SETREGS 13
#define PTRACE_ATTACH 16
#define PTRACE_SETREGSET 0x4205
#define PTRACE_SEIZE 0x4206

SEC("tracepoint/syscalls/sys_enter_ptrace")
int tw_tp_ptrace_in(struct sc_enter *c)
{
    long req = (long)c->args[0];
    if (req == PTRACE_ATTACH || req == PTRACE_SEIZE) {
        keep(ST_PTRACE, (__u32)c->args[1], c, 2);
        return 0;
    }
    if (req == PTRACE_POKETEXT || req == PTRACE_POKEDATA || req == PTRACE_POKEUSER || req == PTRACE_SETREGS
        || req == PTRACE_SETREGSET) {
        __u64 key = (bpf_get_current_pid_tgid() >> 32) << 32 | (__u32)c->args[1];
        __u8 one = 1;
        if (bpf_map_update_elem(&pokes_seen, &key, &one, BPF_NOEXIST) == 0)
            keep(ST_PTRACE, (__u32)c->args[1], c, 2);
    }
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_ptrace")
int tw_tp_ptrace_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_PTRACE, &st))
        send_access(st.target, TW_ACCESS_ATTACH | TW_ACCESS_REALCREDS, c->ret < 0 ? c->ret : 0);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_process_vm_writev")
int tw_tp_vmwrite_in(struct sc_enter *c)
{
    keep(ST_VMWRITE, (__u32)c->args[0], c, 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_process_vm_writev")
int tw_tp_vmwrite_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_VMWRITE, &st))
        send_access(st.target, TW_ACCESS_ATTACH | TW_ACCESS_REALCREDS, c->ret < 0 ? c->ret : 0);
    return 0;
}

/* openat of "/proc/<pid>/mem" for writing: only opens that ask to write
 * have their name read. */
SEC("tracepoint/syscalls/sys_enter_openat")
int tw_tp_open_in(struct sc_enter *c)
{
    if ((c->args[2] & 3) == 0)
        return 0;
    char name[24] = {};
    if (bpf_probe_read_user_str(name, sizeof(name), (const void *)c->args[1]) <= 0)
        return 0;
    if (name[0] != '/' || name[1] != 'p' || name[2] != 'r' || name[3] != 'o' || name[4] != 'c' || name[5] != '/')
        return 0;
    __u32 pid = 0;
    int i = 6;
    for (; i < 16; i++) {
        char ch = name[i];
        if (ch < '0' || ch > '9')
            break;
        pid = pid * 10 + (ch - '0');
    }
    if (pid == 0 || i >= 19)
        return 0;
    if (name[i] != '/' || name[i + 1] != 'm' || name[i + 2] != 'e' || name[i + 3] != 'm' || name[i + 4] != 0)
        return 0;
    keep(ST_MEMOPEN, pid, c, 3);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_openat")
int tw_tp_open_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_MEMOPEN, &st))
        send_access(st.target, TW_ACCESS_ATTACH | TW_ACCESS_FSCREDS, c->ret < 0 ? c->ret : 0);
    return 0;
}

#define CLONE_NEWUSER 0x10000000

static __always_inline void send_userns(void)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct tw_userns *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    e->kind = TW_USERNS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->pad = 0;
    bpf_ringbuf_submit(e, 0);
}

SEC("tracepoint/syscalls/sys_enter_unshare")
int tw_tp_unshare_in(struct sc_enter *c)
{
    if (c->args[0] & CLONE_NEWUSER)
        keep(ST_USERNS, 0, c, 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_unshare")
int tw_tp_unshare_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_USERNS, &st) && c->ret == 0)
        send_userns();
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_clone")
int tw_tp_clone_in(struct sc_enter *c)
{
    if (c->args[0] & CLONE_NEWUSER)
        keep(ST_USERNS, 0, c, 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_clone3")
int tw_tp_clone3_in(struct sc_enter *c)
{
    __u64 flags = 0;
    if (bpf_probe_read_user(&flags, sizeof(flags), (const void *)c->args[0]) == 0 && (flags & CLONE_NEWUSER))
        keep(ST_USERNS, 0, c, 1);
    return 0;
}

/* The caller's side of the clone: the child has no stash of its own. */
static __always_inline int clone_out(struct sc_exit *c)
{
    struct stash st;
    if (c->ret > 0 && take(ST_USERNS, &st))
        send_userns();
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_clone")
int tw_tp_clone_out(struct sc_exit *c)
{
    return clone_out(c);
}

SEC("tracepoint/syscalls/sys_exit_clone3")
int tw_tp_clone3_out(struct sc_exit *c)
{
    return clone_out(c);
}

SEC("tracepoint/syscalls/sys_enter_ioctl")
int tw_tp_ioctl_in(struct sc_enter *c)
{
    unsigned int cmd = (unsigned int)c->args[1];
    if (cmd == FS_IOC_SETFLAGS || cmd == FS_IOC32_SETFLAGS)
        keep(ST_IOCTL, 0, c, 3);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_ioctl")
int tw_tp_ioctl_out(struct sc_exit *c)
{
    struct stash st;
    if (!take(ST_IOCTL, &st) || c->ret != 0 || st.args[0] > 0xffff)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)st.args[0]);
    if (f)
        on_setflags(f, (unsigned int)st.args[1], st.args[2]);
    return 0;
}

/* Kernels built with modules only have these. */
SEC("tracepoint/syscalls/sys_enter_init_module")
int tw_tp_module_in(struct sc_enter *c)
{
    keep(ST_MODULE, 0, c, 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_init_module")
int tw_tp_module_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_MODULE, &st))
        on_module(0, c->ret, -1);
    return 0;
}

SEC("tracepoint/syscalls/sys_enter_finit_module")
int tw_tp_fmodule_in(struct sc_enter *c)
{
    keep(ST_FMODULE, 0, c, 1);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_finit_module")
int tw_tp_fmodule_out(struct sc_exit *c)
{
    struct stash st;
    if (take(ST_FMODULE, &st))
        on_module(1, c->ret, (long)(int)st.args[0]);
    return 0;
}

/* A successful open (openat, openat2, open) of a secret file: the file
 * the new descriptor holds, looked up by inode before anything else. */
static __always_inline int open_out(struct sc_exit *c)
{
    if (c->ret < 0 || c->ret > 0xffff)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)c->ret);
    if (f)
        on_open(task, f);
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_openat")
int tw_tp_secret_openat(struct sc_exit *c)
{
    return open_out(c);
}

SEC("tracepoint/syscalls/sys_exit_openat2")
int tw_tp_secret_openat2(struct sc_exit *c)
{
    return open_out(c);
}

SEC("tracepoint/syscalls/sys_exit_open")
int tw_tp_secret_open(struct sc_exit *c)
{
    return open_out(c);
}

/* setxattr and its kin, at their exit only: the arguments are read back
 * from the registers the call was made with (the kernel keeps them), and
 * only a call that succeeded and named security.capability goes further. */
static __always_inline int caps_name_at(const void *uname)
{
    char n[XATTR_CAPS_LEN] = {};
    if (bpf_probe_read_user_str(n, sizeof(n), uname) != XATTR_CAPS_LEN)
        return 0;
    return is_caps_name(n);
}

#define AT_FDCWD -100

enum xattr_call { XC_PATH, XC_FD, XC_AT };

struct xattr_args_user {
    __u64 value;
    __u32 size;
    __u32 flags;
};

static __always_inline void send_caps(struct task_struct *task, int call, const unsigned long args[5],
                                      const void *uvalue, __u64 size)
{
    struct tw_file_caps *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_FILE_CAPS;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->uid = BPF_CORE_READ(task, real_cred, uid.val);
    e->size = size > 0xffff ? 0xffff : (__u32)size;
    __u64 n = size < TW_CAPS_VALUE ? size : TW_CAPS_VALUE;
    asm volatile("%0 &= 0x1f" : "+r"(n));
    if (n > 0 && n <= TW_CAPS_VALUE)
        bpf_probe_read_user(e->value, n, uvalue);
    /* Where the file is: a descriptor's own file, or a name taken from
     * the working folder or the folder descriptor. */
    long dfd = AT_FDCWD;
    if (call == XC_FD) {
        dfd = (long)(int)args[0];
    } else {
        bpf_probe_read_user_str(e->name, sizeof(e->name), (const void *)args[call == XC_AT ? 1 : 0]);
        if (call == XC_AT)
            dfd = (long)(int)args[0];
    }
    if (e->name[0] != '/') {
        struct file *f = dfd >= 0 && dfd < 0x10000 ? fd_file(task, (__u32)dfd) : 0;
        if (f)
            walk_path(&e->path, BPF_CORE_READ(f, f_path.dentry), BPF_CORE_READ(f, f_path.mnt), task);
        else if (dfd == AT_FDCWD)
            walk_path(&e->path, BPF_CORE_READ(task, fs, pwd.dentry), BPF_CORE_READ(task, fs, pwd.mnt), task);
        else
            e->path.flags = TW_PATH_DETACHED; /* no folder to name */
    }
    bpf_ringbuf_submit(e, 0);
}

static __always_inline int xattr_out(struct sc_exit *c, int call)
{
    if (c->ret != 0)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct pt_regs *regs = (struct pt_regs *)bpf_task_pt_regs(task);
    unsigned long args[5];
    args[0] = PT_REGS_PARM1_CORE_SYSCALL(regs);
    args[1] = PT_REGS_PARM2_CORE_SYSCALL(regs);
    args[2] = PT_REGS_PARM3_CORE_SYSCALL(regs);
    args[3] = PT_REGS_PARM4_CORE_SYSCALL(regs);
    args[4] = PT_REGS_PARM5_CORE_SYSCALL(regs);
    /* setxattrat(dfd, path, at_flags, name, args, size); the others
     * (path or fd, name, value, size, flags). */
    if (!caps_name_at((const void *)args[call == XC_AT ? 3 : 1]))
        return 0;
    if (call == XC_AT) {
        struct xattr_args_user a = {};
        if (bpf_probe_read_user(&a, sizeof(a), (const void *)args[4]) != 0)
            return 0;
        send_caps(task, call, args, (const void *)a.value, a.size);
    } else {
        send_caps(task, call, args, (const void *)args[2], args[3]);
    }
    return 0;
}

SEC("tracepoint/syscalls/sys_exit_setxattr")
int tw_tp_setxattr_out(struct sc_exit *c)
{
    return xattr_out(c, XC_PATH);
}

SEC("tracepoint/syscalls/sys_exit_lsetxattr")
int tw_tp_lsetxattr_out(struct sc_exit *c)
{
    return xattr_out(c, XC_PATH);
}

SEC("tracepoint/syscalls/sys_exit_fsetxattr")
int tw_tp_fsetxattr_out(struct sc_exit *c)
{
    return xattr_out(c, XC_FD);
}

SEC("tracepoint/syscalls/sys_exit_setxattrat")
int tw_tp_setxattrat_out(struct sc_exit *c)
{
    return xattr_out(c, XC_AT);
}

/* set*id and capset, at their exit only: the credentials after the call
 * against those the process had when it started its program (kept by the
 * exec and fork programs), so that only a gain since then is reported: uid
 * or gid 0 newly held, effective capabilities added. A process that started
 * before the engine has nothing kept: any 0 it holds after the call is
 * reported, for the engine to judge. */
static __always_inline int creds_out(struct sc_exit *c, __u32 call)
{
    if (c->ret != 0)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    const struct cred *cr = BPF_CORE_READ(task, real_cred);
    __u32 uid = BPF_CORE_READ(cr, uid.val);
    __u32 euid = BPF_CORE_READ(cr, euid.val);
    __u32 gid = BPF_CORE_READ(cr, gid.val);
    __u32 egid = BPF_CORE_READ(cr, egid.val);
    __u64 caps = 0;
    BPF_CORE_READ_INTO(&caps, cr, cap_effective);
    __u32 tgid = BPF_CORE_READ(task, tgid);
    struct exec_creds *was = bpf_map_lookup_elem(&exec_creds, &tgid);
    struct exec_creds old = {(__u32)-1, (__u32)-1, (__u32)-1, (__u32)-1, 0, 0};
    if (was)
        __builtin_memcpy(&old, was, sizeof(old));
    if (BPF_CORE_READ(cr, user_ns, level) != 0)
        caps = old.caps; /* capabilities over a namespace of its own */
    int gain = (uid == 0 && old.uid != 0) || (euid == 0 && old.euid != 0) || (gid == 0 && old.gid != 0)
               || (egid == 0 && old.egid != 0) || (was && (caps & ~old.caps) != 0);
    if (!gain)
        return 0;
    struct tw_creds *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    __builtin_memset(e, 0, sizeof(*e));
    e->kind = TW_CREDS;
    e->pid = tgid;
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->call = call;
    e->old_uid = old.uid;
    e->old_euid = old.euid;
    e->old_gid = old.gid;
    e->old_egid = old.egid;
    e->new_uid = uid;
    e->new_euid = euid;
    e->new_gid = gid;
    e->new_egid = egid;
    e->old_caps = old.caps;
    e->new_caps = caps;
    bpf_get_current_comm(e->comm, sizeof(e->comm));
    bpf_ringbuf_submit(e, 0);
    return 0;
}

#define CREDS_EXIT(name, nr)                                                                                   \
    SEC("tracepoint/syscalls/sys_exit_" #name)                                                                \
    int tw_tp_##name##_out(struct sc_exit *c)                                                                 \
    {                                                                                                          \
        return creds_out(c, nr);                                                                               \
    }

CREDS_EXIT(setuid, TW_CREDS_SETUID)
CREDS_EXIT(setreuid, TW_CREDS_SETREUID)
CREDS_EXIT(setresuid, TW_CREDS_SETRESUID)
CREDS_EXIT(setgid, TW_CREDS_SETGID)
CREDS_EXIT(setresgid, TW_CREDS_SETRESGID)
CREDS_EXIT(capset, TW_CREDS_CAPSET)

/* mmap at its exit only: the flags and protection are read back from the
 * registers the call was made with, and a private or read-only mapping
 * (nearly all of them) stops at the first test. */
SEC("tracepoint/syscalls/sys_exit_mmap")
int tw_tp_mmap_out(struct sc_exit *c)
{
    if (c->ret < 0 && c->ret >= -4095)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct pt_regs *regs = (struct pt_regs *)bpf_task_pt_regs(task);
    unsigned long flags = PT_REGS_PARM4_CORE_SYSCALL(regs);
    if (!(flags & MAP_SHARED) || (flags & MAP_ANONYMOUS))
        return 0;
    unsigned long prot = PT_REGS_PARM3_CORE_SYSCALL(regs);
    if (!(prot & PROT_WRITE))
        return 0;
    long fd = (long)(int)PT_REGS_PARM5_CORE_SYSCALL(regs);
    if (fd < 0 || fd > 0xffff)
        return 0;
    on_shared_map(task, fd_file(task, (__u32)fd), prot, flags);
    return 0;
}

struct mprotect_look {
    struct file *file;
};

static long shared_file_of(struct task_struct *task, struct vm_area_struct *vma, void *data)
{
    struct mprotect_look *look = data;
    if (BPF_CORE_READ(vma, vm_flags) & VM_SHARED)
        look->file = BPF_CORE_READ(vma, vm_file);
    return 0;
}

/* mprotect at its exit: only a call that asked for PROT_WRITE looks up the
 * mapping at its address, and only a shared file mapping goes further. */
SEC("tracepoint/syscalls/sys_exit_mprotect")
int tw_tp_mprotect_out(struct sc_exit *c)
{
    if (c->ret != 0)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct pt_regs *regs = (struct pt_regs *)bpf_task_pt_regs(task);
    unsigned long prot = PT_REGS_PARM3_CORE_SYSCALL(regs);
    if (!(prot & PROT_WRITE))
        return 0;
    struct mprotect_look look = {};
    bpf_find_vma(task, PT_REGS_PARM1_CORE_SYSCALL(regs), shared_file_of, &look, 0);
    if (look.file)
        on_shared_map(task, look.file, prot, MAP_SHARED);
    return 0;
}
