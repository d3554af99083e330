// The resources of varsolin.exe, read back the way Windows reads them.
#include <windows.h>
// windows.h first: winver.h needs its types.
#include <gtest/gtest.h>
#include <winver.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "plataforma/windows/utf16.h"

using varsolin::estreito;

namespace {

// The program's own folder: tests and program are built side by side.
std::wstring caminhoDoPrograma() {
  // n is the number of characters written, so the string is built from exactly those and not the
  // whole buffer.
  wchar_t b[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, b, MAX_PATH);
  std::wstring p(b, n);
  // Everything up to and including the last separator is kept, then the file name of VARSOLIN_EXE
  // is appended.
  return p.substr(0, p.find_last_of(L"\\/") + 1) + std::filesystem::path(VARSOLIN_EXE).filename().wstring();
}

// The executable as data: its resources without running it.
struct Modulo {
  // Loaded as a data file and image resource, the executable's code never runs while FindResourceW
  // can still reach its resources; h stays null on failure, which the tests report with
  // GetLastError.
  HMODULE h = LoadLibraryExW(caminhoDoPrograma().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // Frees the handle only when loading succeeded.
  ~Modulo() {
    if (h) FreeLibrary(h);
  }
};

// A missing resource gives an empty view that callers test with empty(); a found one points into
// the loaded module, so it lasts only as long as the Modulo that owns the handle.
std::string_view recurso(HMODULE m, const wchar_t* tipo, int id) {
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), tipo);
  if (!r) return {};
  HGLOBAL g = LoadResource(m, r);
  return {static_cast<const char*>(LockResource(g)), SizeofResource(m, r)};
}

#pragma pack(push, 2)
// One 14-byte entry of an icon group resource under 2-byte packing, the layout stored after the
// group's 6-byte header; id names the RT_ICON resource that holds the image.
struct EntradaGrupo {
  BYTE largura, altura, cores, reservado;
  WORD planos, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Width of one icon image: a PNG's IHDR, or the bitmap header of a classic image.
int larguraDaImagem(std::string_view img) {
  // The 24 bytes cover the 8-byte PNG signature plus the IHDR chunk's 4-byte length and 4-byte
  // type, then the 4-byte width at offset 16, read big-endian.
  if (img.size() >= 24 && std::memcmp(img.data(), "\x89PNG", 4) == 0) {
    auto* b = reinterpret_cast<const unsigned char*>(img.data()) + 16;
    return b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
  // Too short for a bitmap header gives -1, which never equals a real icon size.
  if (img.size() < sizeof(BITMAPINFOHEADER)) return -1;
  BITMAPINFOHEADER h;
  // Copied into a local header rather than cast, so the resource bytes need no particular
  // alignment.
  std::memcpy(&h, img.data(), sizeof h);
  return int(h.biWidth);
}

}  // namespace

TEST(Recursos, Manifesto) {
  Modulo m;
  ASSERT_TRUE(m.h) << GetLastError();
  std::string x(recurso(m.h, RT_MANIFEST, 1));
  ASSERT_FALSE(x.empty());
  // Each fragment is searched as a substring: layout and attribute order elsewhere in the manifest
  // don't matter, but every fragment's own text must match exactly.
  for (const char* parte : {
           R"(<assemblyIdentity type="win32" name="Varsolin" version="1.7.0.0")",
           R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
           R"(>permonitorv2,system</dpiAwareness>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
       })
    EXPECT_NE(x.find(parte), std::string::npos) << parte;
}

TEST(Recursos, VersaoEmPortuguesDoBrasil) {
  std::wstring exe = caminhoDoPrograma();
  DWORD lixo = 0;
  // lixo receives the handle value the call requires; the test never reads it.
  DWORD n = GetFileVersionInfoSizeW(exe.c_str(), &lixo);
  ASSERT_GT(n, 0u) << GetLastError();
  std::string bloco(n, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, n, bloco.data()));

  WORD* traducao = nullptr;
  UINT t = 0;
  ASSERT_TRUE(
      VerQueryValueW(bloco.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&traducao), &t));
  // A translation is a pair of WORDs, language then code page, so 4 bytes means exactly one
  // translation.
  ASSERT_EQ(t, 4u);
  EXPECT_EQ(traducao[0], 0x0416) << "Portuguese (Brazil)";
  EXPECT_EQ(traducao[1], 1200) << "UTF-16";

  struct {
    const wchar_t* nome;
    const char* valor;
  } casos[] = {
      {L"FileDescription", "Varsolin - segura a conexao do Tibia"},
      {L"FileVersion", "1.7.0"},
      {L"ProductVersion", "1.7.0"},
      {L"ProductName", "Varsolin"},
  };
  for (auto& c : casos) {
    wchar_t* v = nullptr;
    UINT tam = 0;
    // "041604B0" is language 0x0416 followed by code page 0x04B0, which is 1200 in hex, the
    // string-table name Windows looks up for that translation.
    std::wstring chave = std::wstring(L"\\StringFileInfo\\041604B0\\") + c.nome;
    ASSERT_TRUE(VerQueryValueW(bloco.data(), chave.c_str(), reinterpret_cast<void**>(&v), &tam)) << c.valor;
    // tam counts the terminating null as well, so one character is dropped before narrowing; a
    // zero length stays empty.
    EXPECT_EQ(estreito(std::wstring_view(v, tam ? tam - 1 : 0)), c.valor);
  }

  VS_FIXEDFILEINFO* fixo = nullptr;
  ASSERT_TRUE(VerQueryValueW(bloco.data(), L"\\", reinterpret_cast<void**>(&fixo), &t));
  // The fixed info keeps major in the high word and minor in the low word: 1.7 gives 0x00010007,
  // and a zero LS value means the last two parts are both 0.
  EXPECT_EQ(fixo->dwFileVersionMS, 0x00010007u);
  EXPECT_EQ(fixo->dwFileVersionLS, 0u);
}

TEST(Recursos, GrupoDeIcones1) {
  Modulo m;
  ASSERT_TRUE(m.h) << GetLastError();
  auto grupo = recurso(m.h, RT_GROUP_ICON, 1);
  ASSERT_GE(grupo.size(), 6u);
  WORD quantos;
  // The group header is three WORDs (reserved, type, count), so the count sits at offset 4 and
  // entries start at offset 6.
  std::memcpy(&quantos, grupo.data() + 4, 2);
  // The size must be header plus entries exactly: five entries give 6 + 5 * 14 = 76 bytes.
  ASSERT_EQ(grupo.size(), 6 + quantos * sizeof(EntradaGrupo));
  std::multiset<int> tamanhos;
  for (WORD i = 0; i < quantos; i++) {
    EntradaGrupo e;
    std::memcpy(&e, grupo.data() + 6 + i * sizeof e, sizeof e);
    int lado = e.largura ? e.largura : 256;  // 0 stands for 256
    tamanhos.insert(lado);
    auto img = recurso(m.h, RT_ICON, e.id);
    // Each image must be as long as the byte count its group entry claims.
    ASSERT_EQ(img.size(), e.bytes) << lado;
    EXPECT_EQ(larguraDaImagem(img), lado) << "the image itself has the size the group names";
  }
  // A multiset, so a size listed twice would also fail the comparison.
  EXPECT_EQ(tamanhos, (std::multiset<int>{16, 32, 48, 64, 256}));
}
