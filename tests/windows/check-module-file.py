#!/usr/bin/python3
"""Reads the built Windows module as a host or Windows' loader reads it, and checks every
value that a host can see in the file: its format, name, exports, imports, version
resource and manifest."""

import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else ""
LIBRARY = os.path.join(BUNDLE, "Contents", "x86_64-win", "Quarvelstrom.vst3")

# Windows' own libraries, every one a part of the system on every supported version.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "comctl32.dll",
    "d2d1.dll", "dwrite.dll", "opengl32.dll", "uxtheme.dll", "dwmapi.dll", "rpcrt4.dll",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class WindowsModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(LIBRARY)

    def resources(self, type_id):
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == type_id:
                return entry.directory.entries
        return []

    def test_is_a_64_bit_dll_in_the_bundle(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertTrue(self.pe.FILE_HEADER.IMAGE_FILE_DLL)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_exports_exactly_the_three_entry_points_under_the_module_name(self):
        exports = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(exports.name, b"Quarvelstrom.vst3")
        self.assertEqual(sorted(symbol.name for symbol in exports.symbols),
                         [b"ExitDll", b"GetPluginFactory", b"InitDll"])

    def test_imports_only_system_libraries(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", imported)
        self.assertEqual(imported - SYSTEM_DLLS, set(), "a runtime library would have to ship beside the module")
        delayed = getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
        self.assertEqual({entry.dll.decode().lower() for entry in delayed} - SYSTEM_DLLS, set())

    def test_version_resource(self):
        versions = self.resources(pefile.RESOURCE_TYPE["RT_VERSION"])
        self.assertEqual(len(versions), 1)

        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0, 0))
        for field in ("FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype"):
            self.assertEqual(getattr(fixed, field), 0, field)

        string_files = [info for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"]
        var_files = [info for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo"]
        self.assertEqual(len(string_files), 1)
        tables = string_files[0].StringTable
        self.assertEqual([table.LangID for table in tables], [b"040904E4"])
        self.assertEqual(list(tables[0].entries.items()), [
            (b"FileDescription", b"Quarvelstrom"),
            (b"FileVersion", b"1.0.0"),
            (b"ProductName", b"Quarvelstrom"),
            (b"ProductVersion", b"1.0.0"),
        ])

        self.assertEqual(len(var_files), 1)
        translations = [var.entry for var in var_files[0].Var]
        self.assertEqual(translations, [{b"Translation": "0x0409 0x04e4"}])

    def test_manifest(self):
        manifests = self.resources(pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual([entry.id for entry in manifests], [2])

        data_entry = manifests[0].directory.entries[0].data.struct
        data = self.pe.get_data(data_entry.OffsetToData, data_entry.Size)
        assembly = ElementTree.fromstring(data)

        levels = assembly.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
        self.assertEqual([level.attrib for level in levels], [{"level": "asInvoker", "uiAccess": "false"}])

        dependencies = assembly.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        self.assertEqual([identity.attrib for identity in dependencies], [{
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }])


if __name__ == "__main__":
    unittest.main(verbosity=2)
