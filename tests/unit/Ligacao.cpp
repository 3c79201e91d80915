#include "Ligacao.h"

#include "Simulador.h"

TClientSocket ConexaoTeste;

TCustomWinSocket *SocketImpressora() {
    return ConexaoTeste.Socket;
}

void LigacaoSerial::Liga(const std::string &Chaves) {
    ModoEthernet = 0;
    simulador::Configura(Chaves);
    ASSERT_FALSE(simulador::PortaCom().empty()) << "QN720_SIM_COM não definida";
    ASSERT_EQ(AbrePorta("\\\\.\\" + simulador::PortaCom(), 9600), 1);
    ASSERT_NE(LimpaPorta(), 0);
}

void LigacaoSerial::TearDown() {
    FechaPorta();
}

void LigacaoTcp::Liga(const std::string &Chaves) {
    simulador::Configura(Chaves);
    ConexaoTeste.Close();
    ConexaoTeste.Address = "127.0.0.1";
    ConexaoTeste.Port = simulador::PortaTcp();
    ASSERT_NO_THROW(ConexaoTeste.Open());
    ModoEthernet = 1;
}

void LigacaoTcp::TearDown() {
    ConexaoTeste.Close();
    ModoEthernet = 0;
}

void PoeConsultaModelo() {
    BufferEnvio[0] = 0x1B;
    BufferEnvio[1] = 0xC3;
}
