#include "Identificacao.h"

#include "AjustesDoProtocolo.h"
#include "Quadros.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Lê como atol um campo de Tamanho caracteres a partir de Inicio (contando de 0).
long Campo(const char *Texto, int Inicio, int Tamanho) {
    char Copia[8] = {};
    std::memcpy(Copia, Texto + Inicio, Tamanho);
    return std::atol(Copia);
}

// Uma passada, com o que ela vai sabendo anotado em Id. false: acabou antes da versão.
class Passada {
  public:
    Passada(Canal &C, Identificacao &Id) : C(C), Id(Id) {}

    // false: não há meio (nada sai).
    bool Consulta(unsigned char Codigo) {
        return C.EnviaComando(C.BufferEnvio, MontaConsulta(C.BufferEnvio, Codigo)) != 0;
    }
    // Uma leitura da identificação: anota se algo chegou.
    int Le() {
        const int n = C.LeResposta(C.BufferResposta);
        if (n != 0)
            Id.RespostaNaIdentificacao = true;
        return n;
    }

    bool Executa() {
        C.LimpaPorta();

        // A resposta à primeira consulta de modelo é descartada: só a segunda conta.
        if (!Consulta(CONSULTA_MODELO))
            return false;
        C.Espera(PAUSA_APOS_CONSULTA_MS);
        Le();
        if (!Consulta(CONSULTA_MODELO))
            return false;
        C.Espera(PAUSA_APOS_CONSULTA_MS);
        if (!Le())
            return false;

        Id.Firmware = FirmwarePorResposta(C.BufferResposta);
        if (Id.Firmware == nullptr) {
            Id.Fim = FimIdentificacao::ModeloDesconhecido;
            return false;
        }
        Id.ModeloDetectado = Id.Firmware->Modelo;
        Id.NomeModelo = Id.Firmware->Nome;

        Id.Fim = FimIdentificacao::SemVersao;
        if (!Consulta(CONSULTA_VERSAO))
            return false;
        C.Espera(PAUSA_APOS_CONSULTA_MS);
        // Sem resposta à versão, BufferResposta ainda guarda a do modelo: copiá-la faria dela
        // a versão e a data mostradas e, depois, devolvidas à impressora no pedido de
        // atualização. Então a passada acaba aqui, como num envio que falhou.
        if (!Le())
            return false;

        std::memcpy(Id.VersaoImpressora, C.BufferResposta + 1, 8);
        std::memcpy(Id.DataHoraFirmware, C.BufferResposta + 12, 19);
        Id.DiferencaDatas = static_cast<float>(
            std::difftime(ConverteData(Id.Firmware->Data), ConverteData(Id.DataHoraFirmware)));
        Id.Fim = FimIdentificacao::Identificada;
        return true;
    }

  private:
    Canal &C;
    Identificacao &Id;
};

// Bytes da impressora, até o primeiro zero (no máximo Limite).
std::string AteOZero(const char *Bytes, std::size_t Limite) {
    return std::string(Bytes, std::find(Bytes, Bytes + Limite, '\0'));
}

} // namespace

std::string Identificacao::Versao() const {
    return AteOZero(VersaoImpressora, 8);
}

std::string Identificacao::Data() const {
    return AteOZero(DataHoraFirmware, 10);
}

std::time_t ConverteData(const char *Texto) {
    std::tm Data{};
    Data.tm_mday = static_cast<int>(Campo(Texto, 0, 2));
    Data.tm_mon = static_cast<int>(Campo(Texto, 3, 2)) - 1;
    Data.tm_year = static_cast<int>(Campo(Texto, 6, 4)) - 1900;
    Data.tm_isdst = 0;
    return std::mktime(&Data);
}

Identificacao TestaImpressora(Canal &C) {
    Identificacao Id;
    C.EsqueceErro();
    try {
        // Sem resposta depois de uma leitura que falhou: a causa é o erro dela.
        if (!Passada(C, Id).Executa() && Id.Fim != FimIdentificacao::ModeloDesconhecido)
            Id.Erro = C.UltimoErro();
    } catch (const ErroLigacao &E) {
        // Um envio falhou: a passada acaba aqui, e o erro vai a quem pediu.
        Id.Fim = FimIdentificacao::ErroDeLigacao;
        Id.Erro = E.Erro;
    } catch (const Interrupcao &) {
        Id.Fim = FimIdentificacao::Interrompida;
    } catch (const PrazoEsgotado &) {
        Id.Fim = FimIdentificacao::PrazoEsgotado;
    }
    return Id;
}
