#pragma once
// The state snapshot that the page polls once a second, and its JSON form (keys in
// this order; see jsonDe).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/eventos.h"
#include "app/teste_ping.h"
#include "base/json.h"
#include "rede/duplicador.h"

namespace varsolin {

class App;

struct LinkUI {
  std::string ID;
  std::string Nome;
  std::string Tipo;
  std::string Status;
  int Ping = -1;
  std::vector<int> Historico;  // never null: empty without history
  bool Principal = false;
  bool operator==(const LinkUI&) const = default;
};

struct ServidorUI {
  std::string Nome;  // the server's number plus one
  bool Responde = false;
  bool EmUso = false;
  bool operator==(const ServidorUI&) const = default;
};

struct AtualizaUI {
  std::string Versao;
  std::string Notas;
  std::string Estado;  // "", "baixando" or "instalando"
  std::string Erro;
  bool operator==(const AtualizaUI&) const = default;
};

// The stored fields of the month's statistics.
struct MesUI {
  std::string Mes;
  int Quedas = 0;
  std::int64_t Segundos = 0;
  int Trocas = 0;
  bool operator==(const MesUI&) const = default;
};

struct EstadoUI {
  std::string Versao;
  bool Ativado = false;
  bool Ativando = false;
  std::string ErroAtivacao;
  std::string Email;
  bool Vinculando = false;
  std::string ErroVinculo;
  std::string Nome;
  std::string Codigo;
  std::string Estado;
  std::string Erro;
  std::string Tunel;
  std::vector<LinkUI> Links;
  std::optional<std::vector<ServidorUI>> Servidores;  // null without a duplicator
  std::string EmUso;
  std::string Tibia;
  int Quedas = 0;
  std::int64_t LigadoHa = 0;
  std::optional<std::vector<Evento>> Eventos;  // null before the first event
  std::optional<AtualizaUI> Atualizacao;       // null unless a newer version is known
  TestePingUI Teste;
  MesUI Mes;
};

// What the snapshot reads of the duplicator, taken under the application lock.
struct VistaDuplicador {
  std::int64_t ultimoWG = 0;  // nanoseconds since the Unix epoch; 0 before the first answer
  std::vector<resumoLink> resumo;
  Duplicador::Servidores servidores;
};

// The snapshot of the application object's fields (the caller holds its lock), with the
// duplicator's view when there is a duplicator, at the wall-clock time agora.
EstadoUI montarEstadoUI(const App& app, const std::optional<VistaDuplicador>& dup,
                        const std::optional<AtualizaUI>& atualizacao,
                        std::chrono::system_clock::time_point agora);

// The access code as shown: exactly 8 characters get a hyphen after the fourth.
std::string codigoVisivel(const std::string& codigo);

// "tunel" while protection is on: has the relay answered through the tunnel since it
// was last turned on?
std::string estadoTunel(std::int64_t ultimoWG, std::chrono::system_clock::time_point ligadoEm,
                        std::chrono::system_clock::time_point agora);

void to_json(JsonOrdenado& j, const LinkUI& l);
void to_json(JsonOrdenado& j, const ServidorUI& s);
void to_json(JsonOrdenado& j, const AtualizaUI& a);
void to_json(JsonOrdenado& j, const MesUI& m);
void to_json(JsonOrdenado& j, const TestePingUI& t);
void to_json(JsonOrdenado& j, const Evento& e);
void to_json(JsonOrdenado& j, const EstadoUI& e);

}  // namespace varsolin
