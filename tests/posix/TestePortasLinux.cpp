// As portas da impressora no Linux, numa pasta de dispositivos de mentira: os nomes estáveis
// de serial/by-id primeiro, depois os ttyACM sem nome estável, e nada que não seja CDC-ACM.
#include "PortasLinux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test fills a throwaway directory tree with plain files and links, runs the lister on it and
// compares name and device pairs. Paths are cut back to the root, so expectations do not depend on
// the temporary directory.
class PastaDeDispositivos : public ::testing::Test {
  protected:
    void SetUp() override {
        Raiz = fs::temp_directory_path() /
               ("qn720-dev-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown can leave a tree with this same name, and its stale
        // entries would show up in the list.
        fs::remove_all(Raiz);
        fs::create_directories(Raiz / "serial" / "by-id");
    }
    void TearDown() override { fs::remove_all(Raiz); }
    void Dispositivo(const std::string &Nome) { std::ofstream(Raiz / Nome).put('\0'); }
    void PorId(const std::string &Nome, const std::string &Alvo) {
        // A relative target resolves from the link's own directory: ../../ttyACM1 in serial/by-id
        // lands on ttyACM1 in the root. The target need not exist, which the broken link case
        // relies on.
        fs::create_symlink(fs::path("..") / ".." / Alvo, Raiz / "serial" / "by-id" / Nome);
    }
    std::vector<std::pair<std::string, std::string>> Lista() {
        std::vector<std::pair<std::string, std::string>> Nomes;
        // lexically_relative works on the path text alone and follows no link, so a by-id name
        // stays distinct from its device.
        for (const PortaListada &P : ListaPortasLinux(Raiz.string()))
            Nomes.emplace_back(fs::path(P.Nome).lexically_relative(Raiz).string(),
                               fs::path(P.Dispositivo).lexically_relative(Raiz).string());
        return Nomes;
    }
    fs::path Raiz;
};

} // namespace

TEST_F(PastaDeDispositivos, NomeEstavelPrimeiroDepoisOsSemNomeENadaQueNaoSejaAcm) {
    for (const char *Nome : {"ttyACM0", "ttyACM1", "ttyACM10", "ttyUSB0", "ttyS0", "ttyACMx"})
        Dispositivo(Nome);
    PorId("usb-Fabricante_QN720_123-if00", "ttyACM1");
    PorId("usb-Outro_Conversor_9-if00-port0", "ttyUSB0"); // um conversor serial, não CDC-ACM
    PorId("usb-Quebrado-if00", "ttyACM7");                // aponta para o que não existe
    using Par = std::pair<std::string, std::string>;
    // Vector equality also checks order and count: ttyACM1 must appear once, under its stable
    // name, and ttyACMx must be absent.
    EXPECT_EQ(Lista(), (std::vector<Par>{
                           {"serial/by-id/usb-Fabricante_QN720_123-if00", "ttyACM1"},
                           {"ttyACM0", "ttyACM0"},
                           {"ttyACM10", "ttyACM10"},
                       }));
}

TEST_F(PastaDeDispositivos, SemDispositivosNemByIdAListaFicaVazia) {
    // First the root exists but is empty, then the root itself is absent.
    fs::remove_all(Raiz / "serial");
    EXPECT_TRUE(Lista().empty());
    EXPECT_TRUE(ListaPortasLinux((Raiz / "nao_existe").string()).empty());
}
