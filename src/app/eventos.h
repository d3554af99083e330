#pragma once
// Events (newest first, in memory only) and the month's statistics
// ("estatisticas.json"). Plain records and rules; App holds one of each under its lock.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varsolin {

using RelogioApp = std::chrono::steady_clock;  // spans; the wall clock names months and hours
using InstanteApp = RelogioApp::time_point;

inline constexpr std::size_t MAX_EVENTOS = 20;
inline constexpr auto MAX_TICK = std::chrono::seconds(5);
inline constexpr auto INTERVALO_SALVAR = std::chrono::seconds(60);

struct Evento {
  std::string Hora;  // "hh:mm", local time
  std::string Texto;
  std::string Tipo;  // "queda", "ok" or "info"
  bool operator==(const Evento&) const = default;
};

// The new event goes in front; the oldest beyond 20 go.
void juntarEvento(std::vector<Evento>& eventos, Evento e);
// "hh:mm" and "AAAA-MM" of a local time.
std::string horaDoEvento(const std::tm& t);
std::string chaveMes(const std::tm& t);

struct Estatisticas {
  std::string Mes;
  int Quedas = 0;
  std::int64_t Segundos = 0;
  int Trocas = 0;
  std::filesystem::path arquivo;
  std::optional<InstanteApp> salvoEm;  // empty: never saved
  RelogioApp::duration resto{};        // protected time below one second, carried on

  // Compact, the four keys in order.
  std::string json() const;
  // Writes the file whole (0600). A failure is silent: the counts stay in memory and
  // the next regular save tries again.
  void salvar(InstanteApp agora = RelogioApp::now());
};

// Never fails: a missing, unreadable or invalid file gives an empty record.
Estatisticas carregarEstatisticas(const std::filesystem::path& arquivo);
// The same from the file's text, without a file to save to.
Estatisticas estatisticasDeTexto(std::string_view texto);

// One statistics tick: a new month resets the record; protected time since the last
// tick (at most 5 s) plus the carried remainder goes into whole seconds. Returns true
// when the record is due to be saved (60 s since the last save, or never saved).
bool contarTempo(Estatisticas& s, std::optional<InstanteApp>& ultimoTick, bool ligado, InstanteApp agora,
                 const std::string& mes);

}  // namespace varsolin
