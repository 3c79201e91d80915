#include "ClientSocket.h"

void TClientSocket::Open() {
    if (Active())
        return;
    try {
        Socket.Conecta(Address, Port, false);
    } catch (const ErroLigacao &E) {
        throw ESocketError(UTF8ParaTexto(E.Erro.Texto));
    }
    if (OnConnect)
        OnConnect(this, &Socket);
}
