// Apoio dos testes: a ligação com o simulador pela porta serial ou pela conexão TCP.
#pragma once

#include "Configuracao.h"
#include "ScktComp.h"

#include <gtest/gtest.h>

// A conexão TCP que SocketImpressora() entrega nos testes (no programa é a da janela).
extern TClientSocket ConexaoTeste;

// Serial: configura o simulador com Chaves e abre a porta COM dele.
class LigacaoSerial : public ::testing::Test {
  protected:
    void Liga(const std::string &Chaves = "");
    void TearDown() override;
};

// TCP: configura o simulador com Chaves, conecta em 127.0.0.1 e liga o ModoEthernet.
class LigacaoTcp : public ::testing::Test {
  protected:
    void Liga(const std::string &Chaves = "");
    void TearDown() override;
};

// Consulta de modelo em BufferEnvio.
void PoeConsultaModelo();
