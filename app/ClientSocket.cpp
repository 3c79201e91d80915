#include "ClientSocket.h"

#include "Plataforma.h"

void TClientSocket::Open() {
    if (Active())
        return;
    try {
        // Só um IPv4 em pontos: a janela não consulta nomes.
        Socket.Conecta(ResolveEndereco(Address, Port, false).front());
    } catch (const ErroLigacao &E) {
        throw ESocketError(UTF8ParaTexto(E.Erro.Texto));
    }
    if (OnConnect)
        OnConnect(this, &Socket);
}
