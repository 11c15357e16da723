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
#define TMPFS_MAGIC 0x01021994
#define HUGETLBFS_MAGIC 0x958458f6
#define TCP_SYN_SENT 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define SOCK_DGRAM 2
#define PATH_DEPTH 24
#define ENV_STRINGS 1024

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 8 << 20);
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
    struct tw_exec *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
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
    if (alen > TW_ARGS_MAX)
        alen = TW_ARGS_MAX;
    /* Keeps the bound where the verifier can see it. */
    asm volatile("%0 &= 0x7ff" : "+r"(alen));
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
    bpf_ringbuf_submit(e, 0);
    return 0;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(tw_fork, struct task_struct *parent, struct task_struct *child)
{
    if (BPF_CORE_READ(child, pid) != BPF_CORE_READ(child, tgid))
        return 0; /* a thread */
    struct tw_fork *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_FORK;
    e->pid = BPF_CORE_READ(child, tgid);
    e->ppid = BPF_CORE_READ(parent, tgid);
    e->pad = 0;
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
    struct tw_exit *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    e->kind = TW_EXIT;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, start_boottime);
    bpf_ringbuf_submit(e, 0);
    return 0;
}

static __always_inline int on_dup(unsigned long oldfd, unsigned long newfd)
{
    if (newfd > 2 || oldfd == newfd)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)oldfd);
    if (!f)
        return 0;
    struct tw_stdio *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (!e) {
        count_lost();
        return 0;
    }
    __builtin_memset(&e->fd, 0, sizeof(e->fd));
    e->kind = TW_STDIO;
    e->pid = BPF_CORE_READ(task, tgid);
    e->start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
    e->newfd = (__u32)newfd;
    e->pad = 0;
    fd_facts(&e->fd, f);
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
    bpf_ringbuf_submit(e, 0);
}

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(tw_tcp_state, const struct sock *csk, const int oldstate, const int newstate)
{
    if (newstate != TCP_SYN_SENT)
        return 0;
    struct sock *sk = (struct sock *)csk;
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

/* The peer of a datagram socket, from the address a program hands to
 * connect, sendto or sendmsg: reported once per socket and peer, so a UDP
 * beacon is seen at its first packet. */
static __always_inline void on_udp(__u64 fd, const void *uaddr)
{
    if (!uaddr || fd > 0xffff)
        return;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task_btf();
    struct file *f = fd_file(task, (__u32)fd);
    if (!f)
        return;
    __u32 mode = BPF_CORE_READ(f, f_inode, i_mode);
    if ((mode & S_IFMT) != S_IFSOCK)
        return;
    struct socket *sock = (struct socket *)BPF_CORE_READ(f, private_data);
    if (BPF_CORE_READ(sock, type) != SOCK_DGRAM)
        return;
    struct sock *sk = BPF_CORE_READ(sock, sk);
    __u16 skfamily = BPF_CORE_READ(sk, __sk_common.skc_family);
    if (skfamily != AF_INET && skfamily != AF_INET6)
        return;
    struct sockaddr_in6 sa = {};
    if (bpf_probe_read_user(&sa, sizeof(struct sockaddr_in), uaddr) != 0)
        return;
    struct udp_key key = {};
    key.port = bpf_ntohs(sa.sin6_port);
    if (sa.sin6_family == AF_INET) {
        struct sockaddr_in *sa4 = (struct sockaddr_in *)&sa;
        __builtin_memcpy(key.addr, &sa4->sin_addr, 4);
    } else if (sa.sin6_family == AF_INET6) {
        if (bpf_probe_read_user(&sa, sizeof(sa), uaddr) != 0)
            return;
        __builtin_memcpy(key.addr, &sa.sin6_addr, 16);
    } else {
        return;
    }
    if (key.port == 0)
        return;
    key.sk = (__u64)sk;
    __u8 one = 1;
    if (bpf_map_update_elem(&udp_seen, &key, &one, BPF_NOEXIST) != 0)
        return; /* already reported */
    send_connect(sk, sa.sin6_family, key.addr, key.port, IPPROTO_UDP);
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

/* The system calls worth a look, from the raw entry hook: it needs no
 * tracefs, and every other call leaves at the first comparison. */
#if defined(__TARGET_ARCH_arm64)
#define NR_DUP2 -1
#define NR_DUP3 24
#define NR_CONNECT 203
#define NR_SENDTO 206
#define NR_SENDMSG 211
#define NR_MEMFD_CREATE 279
#else
#define NR_DUP2 33
#define NR_DUP3 292
#define NR_CONNECT 42
#define NR_SENDTO 44
#define NR_SENDMSG 46
#define NR_MEMFD_CREATE 319
#endif

SEC("tp_btf/sys_enter")
int BPF_PROG(tw_syscall, struct pt_regs *regs, long id)
{
    if (id == NR_DUP2 || id == NR_DUP3) {
        on_dup(PT_REGS_PARM1_CORE_SYSCALL(regs), PT_REGS_PARM2_CORE_SYSCALL(regs));
    } else if (id == NR_CONNECT) {
        on_udp(PT_REGS_PARM1_CORE_SYSCALL(regs), (const void *)PT_REGS_PARM2_CORE_SYSCALL(regs));
    } else if (id == NR_SENDTO) {
        on_udp(PT_REGS_PARM1_CORE_SYSCALL(regs), (const void *)PT_REGS_PARM5_CORE_SYSCALL(regs));
    } else if (id == NR_SENDMSG) {
        struct user_msghdr msg = {};
        if (bpf_probe_read_user(&msg, sizeof(msg), (const void *)PT_REGS_PARM2_CORE_SYSCALL(regs)) == 0)
            on_udp(PT_REGS_PARM1_CORE_SYSCALL(regs), msg.msg_name);
    } else if (id == NR_MEMFD_CREATE) {
        on_memfd((const void *)PT_REGS_PARM1_CORE_SYSCALL(regs), PT_REGS_PARM2_CORE_SYSCALL(regs));
    }
    return 0;
}
