#!/usr/bin/env python3
"""Checks the export names and Java declarations that the table generator derives."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else None

# Rows that exercise each naming rule, with the x86 export each must give.
CASES = [
    ("com.tobrin.disk.win32.Win32Kernel CreateFile0 (Ljava/lang/String;IIII[J)I",
     "_Java_com_tobrin_disk_win32_Win32Kernel_CreateFile0@32"),
    ("com.tobrin.disk.win32.Win32Kernel BackupRead (J[BII[IZ[J)I",
     "_Java_com_tobrin_disk_win32_Win32Kernel_BackupRead@40"),
    # a nested class ($ -> _00024)
    ("com.tobrin.vss.win32.VssObjectPropertiesFactory$VssObjectProp Release (J)I",
     "_Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssObjectProp_Release@16"),
    # overloads take the long name; an underscore in a method name is _1
    ("com.vantrel.common.win32.VirtualBuffer memcpy_s (JI[B)I",
     "_Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s__JI_3B@24"),
    ("com.vantrel.common.win32.VirtualBuffer memcpy_s ([BJI)I",
     "_Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s___3BJI@24"),
    ("com.tobrin.disk.win32.Win32NtDll NtCreateFile (J[JIJJ[IJIIII)I",
     "_Java_com_tobrin_disk_win32_Win32NtDll_NtCreateFile__J_3JIJJ_3IJIIII@68"),
    ("com.tobrin.disk.win32.Win32NtDll NtCreateFile (J[JIJLjava/lang/String;[IJIIII)I",
     "_Java_com_tobrin_disk_win32_Win32NtDll_NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII@64"),
    # a double counts 8 bytes, like a long
    ("com.example.Sample scale (DF)V", "_Java_com_example_Sample_scale@20"),
]


def generate(rows, arch, out):
    table = os.path.join(out, "natives.table")
    with open(table, "w") as f:
        f.write("# comment\n\n" + "\n".join(rows) + "\n")
    return subprocess.run([sys.executable, GENERATOR, "--table", table, "--arch", arch,
                           "--library", "sample", "--out", out], capture_output=True, text=True)


class Generator(unittest.TestCase):
    def test_x86_exports_are_stdcall_decorated_jni_names(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(generate([r for r, _ in CASES], "x86", out).returncode, 0)
            with open(os.path.join(out, "exports.txt")) as f:
                self.assertEqual(f.read().split(), sorted(e for _, e in CASES))
            with open(os.path.join(out, "sample.def")) as f:
                definition = f.read()
            self.assertIn("    _Java_com_tobrin_disk_win32_Win32Kernel_CreateFile0@32 = "
                          "Java_com_tobrin_disk_win32_Win32Kernel_CreateFile0@32\n", definition)

    def test_x64_exports_are_plain_jni_names(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(generate([r for r, _ in CASES], "x64", out).returncode, 0)
            with open(os.path.join(out, "exports.txt")) as f:
                self.assertEqual(f.read().split(),
                                 sorted(e[1:e.index("@")] for _, e in CASES))

    def test_java_declarations_nest_inner_classes(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(generate([CASES[2][0], CASES[0][0]], "x86", out).returncode, 0)
            with open(os.path.join(out, "java/com/tobrin/vss/win32/VssObjectPropertiesFactory.java")) as f:
                java = f.read()
            self.assertIn("public static final class VssObjectProp {", java)
            self.assertIn("public static native int Release(long a0);", java)
            with open(os.path.join(out, "java/com/tobrin/disk/win32/Win32Kernel.java")) as f:
                self.assertIn("public static native int CreateFile0(java.lang.String a0, int a1, "
                              "int a2, int a3, int a4, long[] a5);", f.read())

    def test_bad_rows_are_refused(self):
        for rows in (["com.x.A m (Q)I"], ["com.x.A m (I"], ["com.x.A m (I)I", "com.x.A m (I)I"],
                     ["com.x.A m (Ljava/lang/String)I"]):
            with self.subTest(rows=rows), tempfile.TemporaryDirectory() as out:
                result = generate(rows, "x86", out)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(out, "exports.txt")))


if __name__ == "__main__":
    unittest.main()
