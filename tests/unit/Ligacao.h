// Apoio dos testes: um canal ligado ao simulador pela porta serial ou pela conexão TCP, com
// as peças de verdade do Windows.
#pragma once

#include "Canal.h"
#include "ConexaoTcpWindows.h"
#include "PortaSerialWindows.h"
#include "RelogioWindows.h"

#include <gtest/gtest.h>

#include <string>

class Ligacao : public ::testing::Test {
  protected:
    RelogioWindows Relogio;
    PortaSerialWindows Porta;
    MeioSerial MeioDaPorta{Porta};
    ConexaoTcpWindows Conexao;
    MeioTcp MeioDaConexao{Conexao};
    Canal C{Relogio};

    // A consulta de modelo (ou de versão) em BufferEnvio, pelo montador do produto.
    void PoeConsultaModelo();
    void PoeConsultaVersao();
};

// Serial: configura o simulador com Chaves e abre a porta COM dele.
class LigacaoSerial : public Ligacao {
  protected:
    void Liga(const std::string &Chaves = "");
};

// TCP: configura o simulador com Chaves e conecta em 127.0.0.1.
class LigacaoTcp : public Ligacao {
  protected:
    void Liga(const std::string &Chaves = "");
};
