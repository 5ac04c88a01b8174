"""pcmtidy-hosts: an archive cleaned across several hosts with GNU parallel
over ssh. The hosts are sshd servers of the test's own on this machine's
loopback addresses (127.0.0.2, 127.0.0.3), each in a process namespace of
its own so that one can be killed as a whole, as a host that dies; all see
the same archive, as hosts with a shared disk do."""

import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from test_batch import BATCH_LIMIT
from harness import BATCH_CMD, Case, IN_CI, QUIET, setUpModule, silence, sound, TOP, wav, WINDOWS

SCRIPT = os.path.join(TOP, "scripts", "pcmtidy-hosts")
SSHD = "/usr/sbin/sshd"
ADDRESSES = {"node1": "127.0.0.2", "node2": "127.0.0.3", "gone": "127.0.0.4"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipIf(WINDOWS, "ssh hosts run the Linux programs")
class Hosts(Case):
    def setUp(self):
        super().setUp()
        missing = [tool for tool in (SSHD, shutil.which("ssh"), shutil.which("parallel"),
                                     shutil.which("unshare")) if not tool or not os.path.exists(tool)]
        reason = None
        if missing or not shutil.which("ssh") or not shutil.which("parallel"):
            reason = "needs sshd, ssh, GNU parallel and unshare (openssh-server, parallel, util-linux)"
        elif os.geteuid() != 0:
            reason = "needs root, for sshd servers and process namespaces of the test's own"
        if reason:
            if IN_CI:
                self.fail(reason)
            self.skipTest(reason)
        self.keys = self.path("keys")
        os.makedirs(self.keys)
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's own empty folder
        for name in ("host", "login"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.keys, name)],
                           check=True)
        shutil.copy(os.path.join(self.keys, "login.pub"), os.path.join(self.keys, "authorized_keys"))
        with open(os.path.join(self.keys, "host.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        self.port = free_port()
        with open(os.path.join(self.keys, "known_hosts"), "w") as f:
            for address in ADDRESSES.values():
                f.write(f"[{address}]:{self.port} {host_key}\n")
        self.ssh_config = os.path.join(self.keys, "ssh_config")
        with open(self.ssh_config, "w") as f:
            for host, address in ADDRESSES.items():
                f.write(f"Host {host}\n  HostName {address}\n  Port {self.port}\n  User root\n"
                        f"  IdentityFile {self.keys}/login\n  IdentitiesOnly yes\n"
                        f"  UserKnownHostsFile {self.keys}/known_hosts\n  StrictHostKeyChecking yes\n"
                        "  BatchMode yes\n  ConnectTimeout 5\n  LogLevel ERROR\n")
        self.servers = {}
        for host in ("node1", "node2"):
            self.start_host(host)

    def start_host(self, host):
        config = os.path.join(self.keys, f"sshd_{host}")
        with open(config, "w") as f:
            f.write(f"ListenAddress {ADDRESSES[host]}:{self.port}\nHostKey {self.keys}/host\n"
                    f"AuthorizedKeysFile {self.keys}/authorized_keys\nPidFile none\nStrictModes no\n"
                    "UsePAM no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nLogLevel ERROR\n")
        # The server is the first process of a namespace of its own: killing
        # it ends every session and program it started, as a host that dies.
        # In a mount namespace of its own too, with its own /proc (as the
        # sanitizers' leak check needs, which looks up its threads there), and
        # where the login's shell start-up file is empty: this machine's own
        # may take a minute, and a host for archives would have its own.
        rc = os.path.join(os.path.expanduser("~root"), ".bashrc")
        empty = os.path.join(self.keys, "empty")
        open(empty, "w").close()
        start = f'[ -e "{rc}" ] && mount --bind "{empty}" "{rc}"; exec {SSHD} -D -e -f "{config}"'
        server = subprocess.Popen(["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "sh", "-c", start],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  start_new_session=True)
        self.servers[host] = server
        self.addCleanup(self.stop_host, host)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection((ADDRESSES[host], self.port), timeout=1).close()
                break
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    self.fail(f"sshd for {host} did not start: {server.stderr.read().decode()}")
                time.sleep(0.05)

    def stop_host(self, host):
        server = self.servers[host]
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait(timeout=30)

    def hosts_run(self, *hosts, copy=False):
        args = [SCRIPT] + (["-c"] if copy else []) + ["-p", BATCH_CMD[-1], self.path("archive"),
                                                        self.path("cleaned")] + list(hosts)
        return subprocess.Popen(args, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(os.environ, PARALLEL_SSH=f"ssh -F {self.ssh_config}"))

    # Names a shell would take apart, names that look like options, and
    # other scripts, at several depths, files at the top of the archive too.
    NAMES = ["top.wav", "-top.wav", "it's $HOME & `id`.wav", "day 1/a.wav", "day 1/b c.WAV",
             "day 1/deeper/d.wav", "-dashed/e.wav", '"q"/50% f.wav', "\u65e5\u672c/\u30c6\u30a4\u30af.wav",
             "x;y|z/deep/er/g.wav", "n\u0303o/h.wav"]

    def archive(self, copies=1):
        take = wav(silence(30) + sound(400, QUIET) + silence(30))
        names = []
        for name in self.NAMES:
            for i in range(copies):
                path = name if i == 0 else name.replace(".", f"{i}.", 1) if "/" not in name else \
                    name.rsplit("/", 1)[0] + f"/{i} " + name.rsplit("/", 1)[1]
                self.put("archive/" + path, take)
                names.append(path)
        self.put("reference/take.wav", take)
        result = subprocess.run([BATCH_CMD[-1].replace("pcmtidy-all", "pcmtidy"), self.path("reference/take.wav")],
                                cwd=self.path("reference"), capture_output=True, check=True)
        self.assertIn(b"wrote", result.stdout)
        return names, self.get("reference/take.wav.wav")

    def assertCleaned(self, names, expected):
        made = sorted(os.path.relpath(os.path.join(d, f), self.path("cleaned"))
                      for d, _, files in os.walk(self.path("cleaned")) for f in files)
        self.assertEqual(made, sorted(name + ".wav" for name in names))
        for name in names:
            self.assertTrue(self.get("cleaned/" + name + ".wav") == expected, name)

    def summaries(self, out):
        lines = [line for line in out.decode().splitlines() if " cleaned, " in line]
        return [tuple(int(word) for word in line.replace(",", "").split() if word.isdigit()) for line in lines]

    def test_an_archive_across_two_hosts_and_one_that_cannot_be_reached(self):
        names, expected = self.archive()
        proc = self.hosts_run("node1", "node2", "gone")
        out, err = proc.communicate(timeout=BATCH_LIMIT)
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertCleaned(names, expected)
        # One job per top folder and one for the files at the top; each file once.
        summaries = self.summaries(out)
        self.assertEqual(len(summaries), 7)
        self.assertEqual(sum(s[0] for s in summaries), len(names))
        again = self.hosts_run("node1", "node2")
        out, err = again.communicate(timeout=BATCH_LIMIT)
        self.assertEqual(again.returncode, 0, err.decode())
        self.assertEqual(sum(s[0] for s in self.summaries(out)), 0)
        self.assertEqual(sum(s[3] for s in self.summaries(out)), len(names))

    def test_a_host_that_dies_in_the_middle_loses_nothing(self):
        names, expected = self.archive(copies=40)
        proc = self.hosts_run("node1", "node2")
        # Once some copies are made, node1 dies with everything it runs.
        deadline = time.monotonic() + 120
        while sum(len(files) for _, _, files in os.walk(self.path("cleaned"))) < 20:
            self.assertLess(time.monotonic(), deadline, "no copies appeared")
            self.assertIsNone(proc.poll(), "the run ended before a host could be killed")
            time.sleep(0.01)
        self.stop_host("node1")
        out, err = proc.communicate(timeout=BATCH_LIMIT)
        # Its folders ran again on node2: the run still ends well.
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertCleaned(names, expected)
        left = [f for _, _, files in os.walk(self.path("cleaned")) for f in files if f.endswith(".tmp")]
        self.assertEqual(left, [])
        # And the same command again, node1 still gone, has nothing to do.
        again = self.hosts_run("node1", "node2")
        out, err = again.communicate(timeout=BATCH_LIMIT)
        self.assertEqual(again.returncode, 0, err.decode())
        self.assertEqual(sum(s[0] for s in self.summaries(out)), 0)
        self.assertEqual(sum(s[3] for s in self.summaries(out)), len(names))


if __name__ == "__main__":
    unittest.main()
