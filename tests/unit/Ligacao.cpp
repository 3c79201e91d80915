/*
 * Readies a Canal for a test: the simulator is configured first, then the serial port or TCP
 * connection is opened and handed to the channel.
 */
#include "Ligacao.h"

#include "Plataforma.h"
#include "Quadros.h"
#include "Simulador.h"

void Ligacao::PoeConsultaModelo() {
    MontaConsulta(C.BufferEnvio, CONSULTA_MODELO);
}

void Ligacao::PoeConsultaVersao() {
    MontaConsulta(C.BufferEnvio, CONSULTA_VERSAO);
}

void LigacaoSerial::Liga(const std::string &Chaves) {
    simulador::Configura(Chaves);
    ASSERT_FALSE(simulador::PortaCom().empty()) << "QN720_SIM_COM não definida";
    ASSERT_NO_THROW(Porta.AbrePorta("\\\\.\\" + simulador::PortaCom(), 9600));
    C.Usa(&MeioDaPorta);
    ASSERT_NE(C.LimpaPorta(), 0);
}

void LigacaoTcp::Liga(const std::string &Chaves) {
    simulador::Configura(Chaves);
    ASSERT_NO_THROW(
        Conexao.Conecta(ResolveEndereco("127.0.0.1", simulador::PortaTcp(), false).at(0)));
    C.Usa(&MeioDaConexao);
}
