"""Os pisos das medidas: as esperas que o protocolo manda, abaixo das quais nenhuma
atualização termina."""

SILENCIO_S = 0.030  # o que encerra uma resposta serial


def piso_da_transferencia(blocos, serial):
    """As esperas que o protocolo manda, do pedido do modo de atualização à resposta ao fim:
    100 ms depois do pedido, 5 s, 250 ms do cabeçalho, 50 ms por bloco, 200 ms do fim e, na
    serial, os 30 ms de silêncio de cada resposta lida (o pedido, o "DEADBEEF", o cabeçalho,
    cada bloco e o fim)."""
    leituras = 4 + blocos if serial else 0
    return 0.1 + 5 + 0.25 + blocos * 0.05 + 0.2 + leituras * SILENCIO_S
