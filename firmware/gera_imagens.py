#!/usr/bin/env python3
"""Gera as três imagens substitutas do firmware (determinísticas) e o registro SHA256SUMS.

As imagens verdadeiras são do fabricante; estas têm os mesmos tamanhos e servem para a
compilação e os testes. Rodar de novo gera os mesmos bytes.
"""
import hashlib
import pathlib

PASTA = pathlib.Path(__file__).resolve().parent / "imagens"

# nome do arquivo, texto do cabeçalho, semente, tamanho em bytes
IMAGENS = [
    ("FirmwareL.bin", "QN720 L   imagem substituta 03.20.02 11/04/2018", 0x2001, 231005),
    ("FirmwareH.bin", "QN720 H   imagem substituta 03.20.02 11/04/2018", 0x2002, 231005),
    ("FirmwareETH.bin", "QN720 ETH imagem substituta 03.20.02 10/04/2018", 0x2003, 337480),
]


def bytes_pseudoaleatorios(semente: int, quantidade: int) -> bytes:
    """xorshift32: bytes de todos os valores, para exercitar somas e verificações."""
    x = semente
    saida = bytearray(quantidade)
    for i in range(quantidade):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        saida[i] = x & 0xFF
    return bytes(saida)


def main() -> None:
    PASTA.mkdir(exist_ok=True)
    linhas = []
    for nome, cabecalho, semente, tamanho in IMAGENS:
        inicio = cabecalho.encode("ascii").ljust(64, b"\0")
        dados = inicio + bytes_pseudoaleatorios(semente, tamanho - len(inicio))
        assert len(dados) == tamanho
        (PASTA / nome).write_bytes(dados)
        linhas.append(f"{hashlib.sha256(dados).hexdigest()}  {nome}\n")
    (PASTA / "SHA256SUMS").write_text("".join(linhas))


if __name__ == "__main__":
    main()
